/*
 * Carries termination requests from a system callback to the Qt event loop, where `received` can
 * be handled as ordinary code. On Unix the handler writes the signal number into a socket pair and
 * a notifier reads it back on the other side. On Windows the console handler queues the signal
 * call, then may wait on an event that cleanupDone() sets.
 */
#include "platform/termination_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>

#ifdef Q_OS_WIN
#include <QMetaObject>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN

HANDLE cleanupEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    int signal = SIGINT;
    if (event == CTRL_CLOSE_EVENT)
        signal = SIGHUP;
    else if (event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        signal = SIGTERM;
    // Windows calls this handler on a thread of its own, so the emission is queued to the object's
    // thread.
    QMetaObject::invokeMethod(&TerminationSignals::instance(), "received", Qt::QueuedConnection,
                              Q_ARG(int, signal));
    // Windows ends the process when this returns from a close, log-off or shut-down event.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        WaitForSingleObject(cleanupEvent, 4500);
    return TRUE;
}

#else

// The handler may only write to a descriptor: the main thread reads it through a notifier.
int signalPipe[2] = {-1, -1};

extern "C" void onSignal(int signal)
{
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

#endif

} // namespace

TerminationSignals &TerminationSignals::instance()
{
    // Never destroyed: a signal may arrive while static objects are being torn down.
    static auto *one = new TerminationSignals;
    return *one;
}

TerminationSignals::TerminationSignals()
{
#ifdef Q_OS_WIN
    // Made before the handler is registered, which may wait on it. It is a manual-reset event, so
    // it stays set once signalled.
    cleanupEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    ::fcntl(signalPipe[1], F_SETFL, ::fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
    _notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    QObject::connect(_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets interrupted system calls resume where the system supports it, instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
#endif
}

void TerminationSignals::readPending()
{
#ifndef Q_OS_WIN
    char byte = 0;
    // Takes one byte per activation; bytes left in the socket activate the notifier again.
    if (::read(signalPipe[0], &byte, 1) == 1)
        Q_EMIT received(static_cast<unsigned char>(byte));
#endif
}

void TerminationSignals::cleanupDone()
{
#ifdef Q_OS_WIN
    if (cleanupEvent)
        SetEvent(cleanupEvent);
#endif
}
