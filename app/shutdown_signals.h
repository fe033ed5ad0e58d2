// The signals by which the system ends the program (SIGTERM at logout and shutdown, SIGINT from a
// terminal, SIGHUP when the terminal goes) turned into an ordinary Qt signal on the main thread, so that
// the program saves what is unsaved before it quits instead of ending at once.
//
// The handler only writes the signal's number into a pipe of its own (all a handler may safely do); a
// QSocketNotifier reads it on the main thread. Each handler is installed to fire once: a second signal of
// the same kind ends the program the system's way, should the save itself hang.
//
// One per program, made on the main thread by ApplicationMain; it puts the previous handlers back when
// it goes.
#pragma once

#include <QObject>
#include <csignal>

class QSocketNotifier;

class ShutdownSignals : public QObject {
  Q_OBJECT

 public:
  explicit ShutdownSignals(QObject* parent = nullptr);
  ~ShutdownSignals() override;

 Q_SIGNALS:
  // One of the signals came (its number). Main thread.
  void shutdownRequested(int signal);

 private:
  void readSignal();

  QSocketNotifier* notifier_ = nullptr;
  struct sigaction previous_[3] = {};
};
