#pragma once
// The user message that carries a fall-back call from the web process to the UI process; shared
// by both sides, so it holds no toolkit include.
namespace quenmar::webext {

// Name of the message; its parameters are the posted text as bytes and the URL of the top
// frame's document that posted it.
inline constexpr const char* kIpcMessageName = "ipc";
inline constexpr const char* kIpcMessageType = "(ays)";

}  // namespace quenmar::webext
