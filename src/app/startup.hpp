#pragma once

#include <string>

namespace quenmar::app {

// The process entry after the stream and signal preparation: calls run.
[[noreturn]] void app_main(int argc, char** argv);
// Assembles the application, builds it and runs the event loop; never returns.
[[noreturn]] void run(int argc, char** argv);
// 16 bytes of the OS random source in Z85; aborts when the source gives nothing.
std::string make_invoke_key();

}  // namespace quenmar::app
