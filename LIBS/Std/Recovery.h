#pragma once
// Recovery points for the stages of long work that hold what a fault must not
// strand: helper threads that read the frames of the thread that started
// them, open files, state of their own. The crash handler's Ignore drops the
// frames between a fault and the recovery point without their destructors;
// a stage run through RunRecoverable is itself such a point, so that after
// Ignore it stops its helpers, lets go of what it holds and puts its state
// back before anything else runs, and ends as a stopped stage does.
//
// The crash handler installs the hook; without one, or on a thread that runs
// inside no recovery point, the stage just runs (a fault in it then does
// what it would do anyway).
//
//   if (!RunRecoverable([&] { f(1); })) {
//     other.join();  // the helper reads this frame: it ends first
//     throw CommandAbandoned();
//   }

#include <type_traits>

// Runs body(data) inside a nested recovery point when the calling thread runs
// inside one; answers false when a fault cut body short and the user chose
// Ignore. C++ exceptions pass through.
using RecoveryHook = bool (*)(void (*body)(void* data), void* data);

// Installs the hook (null: none); answers the previous one.
RecoveryHook SetRecoveryHook(RecoveryHook hook);

bool RunRecoverableCall(void (*body)(void* data), void* data);

template <typename F>
bool RunRecoverable(F&& body) {
  return RunRecoverableCall([](void* data) { (*static_cast<std::remove_reference_t<F>*>(data))(); },
                            const_cast<void*>(static_cast<const void*>(&body)));
}

// Thrown by a stage whose recovery point was abandoned, once it has let go of
// what it held, so that the frames between it and the command unwind with
// their destructors. A command's recovery point takes it as the command
// abandoned by Ignore.
struct CommandAbandoned {};
