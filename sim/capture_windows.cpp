// The module's console on Windows is a console of its own (AllocConsole, then "CONOUT$"), shown by the
// system and not capturable by descriptor games: there, nothing is captured and console() is empty.
// Whoever runs the host reads the console where the system shows it (a terminal, under Wine).
#include "sim/host_state.h"

namespace sim::detail {

void openCapture(HostState&) {}
void closeCapture(HostState&) {}
void readCapture(const HostState&, const std::function<void(const char*, size_t)>&) {}

ConsoleCapture::ConsoleCapture(HostState& state) : host(state) {}
ConsoleCapture::~ConsoleCapture() {}

}  // namespace sim::detail
