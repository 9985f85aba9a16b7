// Second process for the platform tests.
//   lock PATH HOLD_MS TEXT   take the lock, print "locked", wait, write TEXT, release
//   secret-read KEY          print found:VALUE, missing or failed:ERROR
#include <qcoro/qcorotask.h>
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/file_lock.h"
#include "platform/secret_storage.h"

using namespace lumora::platform;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Without arguments the mode is empty, matches neither branch and ends in the usage text with
    // code 64.
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "lock" && argc == 5) {
        std::error_code error;
        auto lock = FileLock::acquire(argv[2], error);
        if (!lock) {
            std::printf("error:%s\n", error.message().c_str());
            return 2;
        }
        std::printf("locked\n");
        // Standard output to a pipe is buffered, so without the flush the parent would read
        // "locked" only at exit, after the hold.
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[3])));
        // The write is evaluated before lock is destroyed, so a process waiting for the lock finds
        // TEXT already there. Code 3 is a failed write, 2 a failed acquire.
        return lock->replaceContent(argv[4], error) ? 0 : 3;
    }
    if (mode == "secret-read" && argc == 3) {
        auto storage = SecretStorage::create();
        // waitFor turns the event loop until the read completes, which needs the application
        // object made above.
        SecretRead read = QCoro::waitFor(storage->read(argv[2]));
        switch (read.status) {
            case SecretRead::Status::found:
                std::printf("found:%s\n", read.value.c_str());
                return 0;
            case SecretRead::Status::missing:
                std::printf("missing\n");
                return 0;
            // A failed read exits with 0 too: callers tell the three outcomes apart by the printed
            // word.
            case SecretRead::Status::failed:
                std::printf("failed:%s\n", read.error.c_str());
                return 0;
        }
    }
    std::fprintf(stderr, "usage: platform_helper lock PATH MS TEXT | secret-read KEY\n");
    return 64;
}
