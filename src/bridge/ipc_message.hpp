#pragma once
// The user messages of the fall-back path between the web process and the UI process; shared by
// both sides, so it holds no toolkit include.
namespace quenmar::bridge {

// A call, web process to UI process: the posted text as bytes, the serialized origin of the top
// frame's document that posted it ("null" for an opaque origin) and that document's token.
inline constexpr const char* kIpcMessageName = "ipc";
inline constexpr const char* kIpcMessageType = "(ayst)";

// Its answer, UI process to web process: the document's token and the script to run in it. The
// web process runs it only while the top frame shows that document.
inline constexpr const char* kIpcAnswerName = "ipc-answer";
inline constexpr const char* kIpcAnswerType = "(ts)";

}  // namespace quenmar::bridge
