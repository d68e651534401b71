#pragma once
// Every thread the program creates runs RunThreadStartHook() first thing, so
// that a component above the foundation can prepare the thread without the
// code that starts it knowing the component. The crash handler installs the
// hook: it gives each thread a signal stack of its own, so that a fault there
// (a stack overflow included) is still reported.
//
//   std::thread worker([this] {
//     RunThreadStartHook();
//     ...
//   });

using ThreadStartHook = void (*)();

// Installs the hook (null: none); answers the previous one.
ThreadStartHook SetThreadStartHook(ThreadStartHook hook);
ThreadStartHook CurrentThreadStartHook();

// Runs the hook on the calling thread; nothing without one.
void RunThreadStartHook();
