// The hostile host: hooks that change the world's answers after the native dispatch (native_calls.cpp) has
// given them, and the byte-driven picks a fuzzer steers.
#include "sim/hostile.h"

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "sim/host_state.h"

namespace sim {

// Saves the 32-bit word behind each pointer as it stands at construction, so writeNothing can only
// undo a native's writes if the object is built before the native runs. Every pointer must address
// at least four readable bytes.
HostileCall::HostileCall(uint64_t hash, const std::vector<uint64_t>& arguments, uint64_t* resultSlots,
                         size_t resultCount, std::vector<void*> pointers)
    : nativeHash(hash), slots(arguments), results(resultSlots), slotCount(resultCount), outputs(std::move(pointers)) {
  for (void* output : outputs) {
    uint32_t bits;
    std::memcpy(&bits, output, sizeof bits);
    before.push_back(bits);
  }
}

// Takes the low 32 bits of the slot as signed, so 0xFFFFFFFF reads as -1; an index past the
// arguments reads as 0.
int32_t HostileCall::integerArgument(size_t index) const {
  return index < slots.size() ? static_cast<int32_t>(static_cast<uint32_t>(slots[index])) : 0;
}

void HostileCall::setResult(size_t slot, uint64_t whole) {
  if (slot < slotCount) results[slot] = whole;
}
// Replaces the low half only: the high half keeps what the native left there, and a slot out of
// range is ignored.
void HostileCall::setLow(size_t slot, uint32_t bits) {
  if (slot < slotCount) results[slot] = (results[slot] & 0xFFFFFFFF00000000ull) | bits;
}
void HostileCall::setHigh(size_t slot, uint32_t bits) {
  if (slot < slotCount) results[slot] = (uint64_t{bits} << 32) | (results[slot] & 0xFFFFFFFFull);
}
void HostileCall::setFloat(size_t slot, float value) { setLow(slot, std::bit_cast<uint32_t>(value)); }
void HostileCall::setInteger(size_t slot, int32_t value) { setLow(slot, static_cast<uint32_t>(value)); }
uint32_t HostileCall::low(size_t slot) const { return slot < slotCount ? static_cast<uint32_t>(results[slot]) : 0; }

void HostileCall::setOutput(size_t index, uint32_t bits) {
  if (index < outputs.size()) std::memcpy(outputs[index], &bits, sizeof bits);
}

void HostileCall::writeNothing() {
  for (size_t i = 0; i < outputs.size(); ++i) std::memcpy(outputs[i], &before[i], sizeof before[i]);
}

// Checked on each use, because a Hostile holds only a reference and its Host may no longer be the
// process's current one.
static detail::HostState& stateOf(Host& host) {
  if (Host::current() != &host || !detail::currentHost)
    throw HostError("sim::Hostile: the host given is not the process's host");
  return *detail::currentHost;
}

Hostile::Hostile(Host& given) : host(given) {
  detail::HostState& state = stateOf(host);
  if (state.hostile) throw HostError("sim::Hostile: the host is hostile already");
  state.hostile = this;
}

// Does not go through stateOf, which throws. Only addresses are compared, so a Host that is
// already gone is not touched.
Hostile::~Hostile() {
  if (Host::current() == &host && detail::currentHost) detail::currentHost->hostile = nullptr;
}

// Copies the bytes, restarts from the first and replaces both hooks. The hooks capture this
// object's address, so it must stay where it is while they are installed.
void Hostile::useChoices(const uint8_t* data, size_t size) {
  choices.assign(data, data + size);
  position = 0;
  honestAnswers = 0;
  nativeHook = [this](HostileCall& call, World& world) { chooseAnswer(call, world); };
  vehicleHook = [this](int32_t* vehicles, int capacity, int count, World& world) {
    return chooseVehicles(vehicles, capacity, count, world);
  };
}

// Yields 0 once the bytes run out, so a pick cut short is completed with zeros: with only 0x12 and
// 0x34 left, the raw word of hostileWord becomes 0x12340000.
uint8_t Hostile::nextChoice() { return position < choices.size() ? choices[position++] : 0; }

void Hostile::forgetRecords() {
  detail::HostState& state = stateOf(host);
  state.calls.clear();
  state.draws.clear();
  // An index into draws, so it has to go back to 0 together with them; a stale one would make
  // renderFramebuffer skip new draws.
  state.firstDrawOfFrame = 0;
  state.framebufferStale = true;
#ifndef _WIN32
  // The capture is the console's only copy; between frames nothing of the module is buffered.
  std::fflush(stdout);
  if (state.captureFile >= 0) {
    // Truncating does not move the file offset, which descriptor 1 shares during capture; without
    // the seek the next output would land after a gap of zero bytes.
    if (ftruncate(state.captureFile, 0) != 0 || lseek(state.captureFile, 0, SEEK_SET) != 0)
      throw HostError("sim::Hostile: cannot empty the console capture");
  }
#endif
}

void Hostile::afterNative(HostileCall& call) {
  if (nativeHook) nativeHook(call, stateOf(host).world);
}

int Hostile::afterVehicleList(int32_t* vehicles, int capacity, int count) {
  return vehicleHook ? vehicleHook(vehicles, capacity, count, stateOf(host).world) : count;
}

static uint32_t bitsOf(float value) { return std::bit_cast<uint32_t>(value); }

// Only the low five bits of the pick count. Cases 26 and 27 consume further choices, so the pick
// also decides where the next answer starts in the bytes.
uint32_t Hostile::hostileWord(uint8_t pick, uint32_t honest, const World& world) {
  switch (pick & 31) {
    case 0: return 0x7FC00000u;  // NaN
    case 1: return 0xFFC00000u;  // NaN with the sign bit
    case 2: return 0x7F800001u;  // signalling NaN
    case 3: return bitsOf(INFINITY);
    case 4: return bitsOf(-INFINITY);
    case 5: return bitsOf(FLT_MAX);
    case 6: return bitsOf(-FLT_MAX);
    case 7: return bitsOf(2147483648.0f);  // just beyond a 32-bit integer
    // The first float below -2147483648, which itself still fits a 32-bit integer; floats of this
    // size lie 256 apart.
    case 8: return bitsOf(-2147483904.0f);
    case 9: return 0x80000000u;      // -0.0, and INT_MIN as an integer
    case 10: return 0x00000001u;     // the smallest denormal, and 1
    case 11: return bitsOf(100.0f);  // the census limits and just beyond them
    case 12: return bitsOf(std::nextafter(100.0f, INFINITY));
    case 13: return bitsOf(5.0f);
    case 14: return bitsOf(std::nextafter(5.0f, INFINITY));
    // Adding 360 to this in single precision rounds to exactly 360, so an angle wrapped that way
    // misses [0, 360).
    case 15: return bitsOf(-1e-7f);
    case 16: return bitsOf(360.0f);
    case 17: return bitsOf(std::nextafter(360.0f, 0.0f));
    // More than two turns below zero, so adding 360 once does not bring it into range.
    case 18: return bitsOf(-720.5f);
    case 19: return bitsOf(1e9f);
    case 20: return 0;
    case 21: return 0xFFFFFFFFu;  // -1, and a NaN as a float
    case 22: return 0x7FFFFFFFu;  // INT_MAX, and a NaN as a float
    case 23: return 1024;
    case 24: return static_cast<uint32_t>(world.player.player);
    case 25: return static_cast<uint32_t>(world.player.character);
    case 26: {
      if (world.vehicles.empty()) return 0;
      return static_cast<uint32_t>(world.vehicles[nextChoice() % world.vehicles.size()].handle);
    }
    case 27: {
      uint32_t raw = 0;
      for (int i = 0; i < 4; ++i) raw = raw << 8 | nextChoice();
      return raw;
    }
    case 28: return honest + 1;  // one float step away from zero
    case 29: return honest - 1;
    case 30: return honest ^ 0x80000000u;  // the sign flipped
    default: return bitsOf(-5.0f);
  }
}

// A byte below 0x80 leaves this call and that many following ones honest: 0x05 covers six calls.
// In a higher byte the low two bits choose the action and the rest is the pick: 0x8C gives action
// 0 and pick 35, which hostileWord masks to 3, so slot 0 becomes +infinity.
void Hostile::chooseAnswer(HostileCall& call, World& world) {
  if (honestAnswers > 0) {
    --honestAnswers;
    return;
  }
  if (!choicesLeft()) return;
  const uint8_t choice = nextChoice();
  if (choice < 0x80) {
    honestAnswers = choice;
    return;
  }
  const uint8_t pick = static_cast<uint8_t>(choice >> 2);
  switch (choice & 3) {
    case 0:  // the first result slot: an integer, handle, hash, boolean or float
      call.setLow(0, hostileWord(pick, call.low(0), world));
      break;
    case 1:  // every slot of a vector, each on its own pick
      // Three choices are consumed even when the native has fewer result slots; setLow drops the
      // surplus.
      for (size_t slot = 0; slot < 3; ++slot) call.setLow(slot, hostileWord(nextChoice(), call.low(slot), world));
      break;
    case 2:  // what the native writes through its pointers, or a high half a module must not read
      if (call.outputCount() == 0) {
        call.setHigh(0, 0xFFFFFFFFu);
      } else if (pick & 1) {
        call.writeNothing();
      } else {
        // The honest word is given as 0 here, so the picks relative to it yield 1, 0xFFFFFFFF and
        // 0x80000000.
        for (size_t i = 0; i < call.outputCount(); ++i) call.setOutput(i, hostileWord(nextChoice(), 0, world));
      }
      break;
    default: {  // the entity of the call's first argument vanishes after it, or comes back
      // The answer to this call stays as it is; the change is made in the world itself and lasts
      // until something sets the flag again.
      const int32_t entity = call.integerArgument(0);
      const bool present = (pick & 1) != 0;
      if (entity == world.player.character) world.player.characterExists = present;
      for (Vehicle& vehicle : world.vehicles)
        if (vehicle.handle == entity) vehicle.exists = present;
      break;
    }
  }
}

// Draws on the same bytes as chooseAnswer but ignores its run of honest answers; a byte below 0x80
// covers this list alone. The count told and the entries overwritten are chosen independently:
// 0x93 tells the full capacity and makes two writes.
int Hostile::chooseVehicles(int32_t* vehicles, int capacity, int count, World& world) {
  if (!choicesLeft()) return count;
  const uint8_t choice = nextChoice();
  if (choice < 0x80) return count;
  int told = count;
  switch (choice & 7) {
    case 0: told = -1; break;
    case 1: told = INT_MIN; break;
    case 2: told = 0; break;
    case 3: told = capacity; break;
    // The guard keeps capacity + 1 from overflowing.
    case 4: told = capacity < INT_MAX ? capacity + 1 : capacity; break;
    case 5: told = INT_MAX; break;
    case 6: told = count + nextChoice() % 8; break;
    default: break;
  }
  const int writes = (choice >> 3) & 15;
  // The capacity test also protects the index below from a modulo by zero and from -1.
  for (int i = 0; i < writes && capacity > 0; ++i) {
    const uint8_t where = nextChoice();
    // Keeps every write inside the array. Ordinary bytes reach the first 64 entries at most, so 70
    // lands on entry 6 of a large array, while 0xFF is reserved for the last entry.
    const int index = where == 0xFF ? capacity - 1 : where % (capacity < 64 ? capacity : 64);
    const uint8_t what = nextChoice();
    int32_t handle = 0;
    switch (what & 7) {
      case 0: handle = -1; break;
      case 1: handle = 0; break;
      case 2: handle = INT_MIN; break;
      case 3: handle = INT_MAX; break;
      case 4: handle = world.player.character; break;
      case 5: handle = world.player.player; break;
      // Reads the first entry as it is now, which an earlier write of this loop may have replaced.
      case 6: handle = vehicles[0]; break;  // a repeated handle
      default: handle = static_cast<int32_t>(hostileWord(nextChoice(), 0, world)); break;
    }
    vehicles[index] = handle;
  }
  return told;
}

}  // namespace sim
