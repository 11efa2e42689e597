// korvane-storage-emulator: a local stand-in for the Supabase Storage service, for
// development and tests. Serves 127.0.0.1 only.
//
//   korvane-storage-emulator --port P --data DIR [--anon-key KEY] [--bucket NAME]
//                            [--standard-limit BYTES] [--global-limit BYTES] [--any-object-name]
//                            [--exit-with-stdin]
//
// --standard-limit is the largest standard (multipart) upload (default 50 MiB, as a new
// project has it); --global-limit the largest upload at all (default 5 GiB).
// --any-object-name lets the anonymous key write objects of any name, as a project without
// the setup's name rule does; by default only "korvane_data_" + an identifier.
//
// Prints "listening on http://127.0.0.1:PORT" once it accepts requests (port 0 picks a
// free port) and runs until SIGTERM or SIGINT, or, with --exit-with-stdin, until its standard
// input closes (so it never outlives the program that started it, even one that crashed).

#include "storage_emulator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: korvane-storage-emulator --port P --data DIR [--anon-key KEY] [--bucket NAME] "
                 "[--standard-limit BYTES] [--global-limit BYTES] [--any-object-name] [--exit-with-stdin]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    StorageEmulator::Options options;
    options.anonKey = KORVANE_EMULATOR_ANON_KEY;
    int port = 54321;
    bool exitWithStdin = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--exit-with-stdin") {
            exitWithStdin = true;
            continue;
        }
        if (argument == "--any-object-name") {
            options.anyObjectName = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        const char *value = argv[++i];
        if (argument == "--port") {
            char *end = nullptr;
            const long parsed = std::strtol(value, &end, 10);
            if (*end != '\0' || parsed < 0 || parsed > 65535)
                return usage();
            port = static_cast<int>(parsed);
        } else if (argument == "--data") {
            options.dataDir = QString::fromLocal8Bit(value);
        } else if (argument == "--anon-key") {
            options.anonKey = value;
        } else if (argument == "--bucket") {
            options.bucket = value;
        } else if (argument == "--standard-limit" || argument == "--global-limit") {
            char *end = nullptr;
            const long long parsed = std::strtoll(value, &end, 10);
            if (*end != '\0' || parsed < 0)
                return usage();
            (argument == "--standard-limit" ? options.standardLimit : options.globalLimit) = parsed;
        } else {
            return usage();
        }
    }
    if (options.dataDir.isEmpty() || options.anonKey.empty() || options.bucket.empty() ||
        options.bucket.find_first_of("/\\.%") != std::string::npos)
        return usage();

    // Signals are taken by sigwait below, never by the server's threads.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    StorageEmulator emulator(options);
    const int bound = emulator.bind(port);
    if (bound < 0) {
        std::fprintf(stderr, "korvane-storage-emulator: cannot listen on 127.0.0.1:%d: %s\n", port,
                     std::strerror(errno));
        return 1;
    }
    std::thread server([&emulator] { emulator.run(); });
    std::printf("listening on http://127.0.0.1:%d\n", bound);
    std::fflush(stdout);
    if (exitWithStdin) {
        std::thread([] {
            while (std::fgetc(stdin) != EOF) {
            }
            kill(getpid(), SIGTERM);
        }).detach();
    }

    int received = 0;
    sigwait(&stopSignals, &received);
    emulator.stop();
    server.join();
    return 0;
}
