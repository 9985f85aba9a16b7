// lumora-release: makes release-signing keys, signs release descriptions (version.json)
// and adds key hand-overs. Exit 0 on success (and for --help), 1 on bad input, 2 on a bad
// command line.
#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tools/release/release_commands.h"

namespace {

const char* kUsage =
    "usage:\n"
    "  lumora-release keygen --out KEYFILE\n"
    "      new signing key: KEYFILE (secret) and KEYFILE.pub\n"
    "  lumora-release sign --key KEYFILE --payload PAYLOAD.json [--file exe=PATH]...\n"
    "                      [--chain CHAIN.json] --out version.json\n"
    "      signs the payload; --file fills in that installer's digest and size\n"
    "  lumora-release handover --key OLDKEYFILE --to NEWKEY|NEWKEYFILE.pub --chain CHAIN.json\n"
    "      appends a hand-over from the old key to the new one to the chain\n";

// Options keep their leading dashes as map keys, as in "--out". Values of --file go to the
// separate list, in command-line order, because that option may be repeated.
struct Arguments {
    std::map<std::string, std::string> single;
    std::vector<std::string> files;
};

// "--name value" pairs; only the names in allowed, each once except --file.
bool parse(int argc, char** argv, const std::vector<std::string>& allowed, Arguments& out) {
    // argv[0] is the program and argv[1] the command, so pairs start at 2 and each step takes a
    // name and its value.
    for (int i = 2; i < argc; i += 2) {
        const std::string name = argv[i];
        bool known = false;
        for (const auto& a : allowed) {
            known = known || a == name;
        }
        // A known name at the very end has no value and is refused here too: for "sign --key",
        // argc is 3 and i + 1 is 3.
        if (!known || i + 1 >= argc) {
            std::cerr << "lumora-release: unexpected \"" << name << "\"\n";
            return false;
        }
        if (name == "--file") {
            out.files.emplace_back(argv[i + 1]);
        } else if (!out.single.emplace(name, argv[i + 1]).second) {
            // emplace does not overwrite, so a false result means that the name was already in the
            // map.
            std::cerr << "lumora-release: " << name << " given twice\n";
            return false;
        }
    }
    return true;
}

// Has to run after parse, which fills the map. It tests presence only, so an empty value passes,
// and it names the first missing option.
bool need(const Arguments& args, const std::vector<std::string>& names) {
    for (const auto& n : names) {
        if (!args.single.contains(n)) {
            std::cerr << "lumora-release: " << n << " is required\n";
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumora::release;
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc == 2 && (command == "--help" || command == "-h" || command == "help")) {
        std::cout << kUsage;  // asked for: standard output, success
        return 0;
    }
    Arguments args;
    try {
        if (command == "keygen") {
            if (!parse(argc, argv, {"--out"}, args) || !need(args, {"--out"})) {
                std::cerr << kUsage;
                return 2;
            }
            keygen(args.single["--out"], std::cout);
        } else if (command == "sign") {
            if (!parse(argc, argv, {"--key", "--payload", "--file", "--chain", "--out"}, args) ||
                !need(args, {"--key", "--payload", "--out"})) {
                std::cerr << kUsage;
                return 2;
            }
            sign(SignRequest{args.single["--key"], args.single["--payload"], args.files,
                             args.single["--chain"], args.single["--out"]},
                 std::chrono::system_clock::now(), std::cout);
        } else if (command == "handover") {
            if (!parse(argc, argv, {"--key", "--to", "--chain"}, args) ||
                !need(args, {"--key", "--to", "--chain"})) {
                std::cerr << kUsage;
                return 2;
            }
            handover(args.single["--key"], args.single["--to"], args.single["--chain"], std::cout);
        } else {
            std::cerr << kUsage;
            return 2;
        }
    } catch (const std::exception& e) {
        std::cerr << "lumora-release: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
