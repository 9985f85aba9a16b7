// A second running copy of the application's settings layer, for the settings tests.
//   revoke CONSENT_FILE                  saveConsent without consent; prints true/false
//   hold-revoke CONSENT_FILE MS          takes the file lock, prints "locked", waits MS,
//                                        then writes a revocation and prints its generation
//   secret-read PREFS_FILE KEY           SecretStore::read on the real keyring; prints
//                                        value:TEXT, none or error:TEXT
#include <qcoro/qcorotask.h>
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/settings/app_settings.h"
#include "app/settings/secret_store.h"
#include "core/random.h"
#include "platform/file_lock.h"
#include "tests/testkit/task_wait.h"

using namespace lumora;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "revoke" && argc == 3) {
        auto prefs = platform::PreferenceStore::createAt(std::string(argv[2]) + ".helper.ini");
        settings::AppSettings appSettings(*prefs, argv[2]);
        std::printf("%s\n", appSettings.saveConsent(std::nullopt, std::nullopt) ? "true" : "false");
        return 0;
    }
    if (mode == "hold-revoke" && argc == 4) {
        std::error_code error;
        auto lock = platform::FileLock::acquire(argv[2], error);
        if (!lock) {
            return 2;
        }
        std::printf("locked\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[3])));
        std::string generation = core::uuidV4();
        if (!lock->replaceContent(generation + "\n", error)) {
            return 3;
        }
        std::printf("%s\n", generation.c_str());
        return 0;
    }
    if (mode == "secret-read" && argc == 4) {
        auto prefs = platform::PreferenceStore::createAt(argv[2]);
        auto storage = platform::SecretStorage::create();
        settings::SecretStore store(*prefs, *storage);
        try {
            auto value = testkit::waitOrThrow(store.read(argv[3]));
            std::printf(value ? "value:%s\n" : "none\n", value ? value->c_str() : "");
        } catch (const std::exception& e) {
            std::printf("error:%s\n", e.what());
        }
        return 0;
    }
    std::fprintf(stderr, "usage: settings_helper revoke|hold-revoke|secret-read ...\n");
    return 64;
}
