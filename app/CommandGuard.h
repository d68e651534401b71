#pragma once
// Recovery points around the commands of the windows. A processor fault in a
// command's own code shows the crash report window; Ignore abandons the
// command as a silent abort would, and the window that ran it puts back what
// a command cut short leaves half done. A stage of a command that holds
// helper threads, open files or state of its own is a recovery point itself
// (Recovery.h): a fault there ends that stage as a stop ends it, and the
// command goes on as after a stop, or unwinds as abandoned (CommandAbandoned).
//
// The recovery point sits inside each handler's body, never further out: the
// frames between the fault and the recovery point are dropped without their
// destructors, and the toolkit's frames (signal emission, event dispatch)
// must never be among them. One line per connection:
//
//   connect(btnAdd, &QToolButton::clicked, this, Guarded(this, [this] { btnAddClick(); }));
//   item->OnClick = Guarded(this, [this](ZMenuItem* sender) { idLoad(sender); });
#include <concepts>
#include <type_traits>
#include <utility>

// A window whose commands run guarded. Commands nest (a command pumps
// messages, a dialog's button runs inside the command that opened it), so
// each start is answered with a mark that its end gets back.
class TCommandHost {
 public:
  // Notes what a command may leave half done; answers the mark.
  virtual int CommandStarts() { return 0; }
  // After the command: abandoned tells that a fault cut it short and the
  // user chose Ignore. Runs outside any recovery point of this command.
  virtual void CommandEnds(int /*mark*/, bool /*abandoned*/) {}

 protected:
  ~TCommandHost() = default;
};

// Runs body(data) as a command of host (null: a command with nothing to put
// back); answers false when it was abandoned (CommandAbandoned from a stage
// that took the fault at a recovery point of its own is abandoned too). Other
// C++ exceptions pass through, after host was told the command ended.
bool RunCommandCall(TCommandHost* host, void (*body)(void* data), void* data);

template <typename F>
bool RunCommand(TCommandHost* host, F&& body) {
  return RunCommandCall(
      host, [](void* data) { (*static_cast<std::remove_reference_t<F>*>(data))(); },
      const_cast<void*>(static_cast<const void*>(&body)));
}

// A handler that runs body as a command of host. It takes whatever arguments
// body takes, so that a signal's extra arguments are left out as Qt leaves
// them out for any slot.
template <typename F>
auto Guarded(TCommandHost* host, F body) {
  return [host, body = std::move(body)]<typename... A>(A&&... args) mutable
    requires std::invocable<F&, A...>
  { RunCommand(host, [&] { body(std::forward<A>(args)...); }); };
}
