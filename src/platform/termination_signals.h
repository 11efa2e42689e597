#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the requests to end the process — SIGINT, SIGTERM and SIGHUP on Unix; Ctrl+C, closing
// the console, logging off and shutting down on Windows — into a Qt signal on the main thread,
// so a run in progress can be stopped and its temporary files wiped before the process exits.
// Hooked into the system on first use: from then on these requests no longer end the process by
// themselves, so whoever calls instance() connects to `received` and quits after its clean-up.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // The one instance, created and hooked into the system on first use (main thread only).
    static TerminationSignals &instance();

    // On Windows the system ends the process soon after the handler returns; the handler waits
    // (a few seconds at most) until the program calls this, after its clean-up.
    static void cleanupDone();

Q_SIGNALS:
    // The signal number (SIGINT, SIGTERM, SIGHUP; on Windows SIGINT for Ctrl+C / Ctrl+Break,
    // SIGHUP for closing the console, SIGTERM for log-off and shut-down).
    void received(int signal);

private:
    TerminationSignals();
    void readPending();

    QSocketNotifier *_notifier = nullptr;
};
