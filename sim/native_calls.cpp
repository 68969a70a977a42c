// A native call of the module: its slots gathered as the exports push them, checked against the
// native's parameters (count and slot convention), logged and answered from the world, on the threads
// where natives may run; and the vehicle listing.
#include "sim/host_state.h"
#include "sim/hostile.h"
#include "sim/native_table.h"

namespace sim::detail {

namespace {

// Why the slot breaks the convention for its parameter, or empty.
std::string slotFault(Parameter parameter, uint64_t slot) {
  switch (parameter) {
    case Parameter::Integer:
    case Parameter::Hash:
    case Parameter::Float:
      if (slot >> 32) return "the high half is not zero (a 32-bit value lies in the low half, zero-extended)";
      return "";
    case Parameter::Boolean:
      if (slot > 1) return "a boolean is 0 or 1";
      return "";
    case Parameter::Text:
    case Parameter::IntegerOut:
    case Parameter::FloatOut:
      if (slot == 0) return "a null pointer";
      return "";
  }
  return "";
}

struct PendingCall {
  bool begun = false;
  uint64_t hash = 0;
  std::vector<uint64_t> slots;
};

thread_local PendingCall pending;
thread_local uint64_t results[resultSlots];

}  // namespace

void beginNative(uint64_t hash) {
  pending.begun = true;
  pending.hash = hash;
  pending.slots.clear();
}

void pushNativeArgument(uint64_t slot) { pending.slots.push_back(slot); }

// A thread of neither the host nor the script: the module starts no thread, so this is its fault.
static bool onForeignThread(const HostState& host) {
  return !onScriptThread() && !onHostWindowThread() && std::this_thread::get_id() != host.frameThread;
}

// A fault of the module's call: where the caller is the script, the run fails and the script is parked;
// on the frame thread it is thrown here; on any other thread it waits for the next frame.
static void failCall(HostState& host, const std::string& message) {
  if (onScriptThread()) failScript(message);
  if (std::this_thread::get_id() == host.frameThread) throw HostError(message);
  host.setFailure(message);
}

uint64_t* callNative(HostState& host) {
  for (auto& slot : results) slot = highFiller;
  const PendingCall call = pending;
  pending.begun = false;
  if (!call.begun) {
    failCall(host, "nativeCall without nativeInit");
    return results;
  }
  std::string where = "native " + hex(call.hash);
  // neither is logged: the log belongs to the frame and script threads
  if (inKeyboardHandler()) {
    failCall(host, where + " called from the keyboard handler: natives run on the script's context only");
    return results;
  }
  if (onForeignThread(host)) {
    failCall(host, where + " called from a thread of the module's own: natives run on the script's context only");
    return results;
  }
  host.calls.push_back(NativeCall{host.frame, call.hash, call.slots});
  const Native* native = findNative(call.hash);
  if (!native) {
    failCall(host, "unknown " + where + " with " + std::to_string(call.slots.size()) + " arguments, frame " +
                       std::to_string(host.frame));
    return results;
  }
  where += std::string(" (") + native->name + ")";
  if (call.slots.size() != native->parameters.size()) {
    failCall(host, where + " called with " + std::to_string(call.slots.size()) + " arguments; it takes " +
                       std::to_string(native->parameters.size()) + ", frame " + std::to_string(host.frame));
    return results;
  }
  for (size_t i = 0; i < call.slots.size(); ++i) {
    const std::string fault = slotFault(native->parameters[i], call.slots[i]);
    if (fault.empty()) continue;
    failCall(host, where + ", argument " + std::to_string(i + 1) + " (" + parameterName(native->parameters[i]) +
                       ") is " + hex(call.slots[i]) + ": " + fault + ", frame " + std::to_string(host.frame));
    return results;
  }
  Arguments arguments{call.slots};
  Results answer{results};
  if (!host.hostile) {
    native->answer(host, arguments, answer);
    return results;
  }
  std::vector<void*> outputs;
  for (size_t i = 0; i < call.slots.size(); ++i)
    if (isOutput(native->parameters[i]))
      outputs.push_back(reinterpret_cast<void*>(static_cast<uintptr_t>(call.slots[i])));
  HostileCall hostileCall(call.hash, call.slots, results, resultSlots, std::move(outputs));
  native->answer(host, arguments, answer);
  host.hostile->afterNative(hostileCall);
  return results;
}

int listVehicles(HostState& host, int* vehicles, int capacity) {
  if (inKeyboardHandler() || onForeignThread(host)) {
    failCall(host, "worldGetAllVehicles called outside the script's context");
    return 0;
  }
  if (!vehicles || capacity <= 0) return 0;
  int count = 0;
  for (const auto& vehicle : host.world.vehicles) {
    if (count == capacity) break;
    vehicles[count++] = vehicle.handle;
  }
  return host.hostile ? host.hostile->afterVehicleList(vehicles, capacity, count) : count;
}

}  // namespace sim::detail
