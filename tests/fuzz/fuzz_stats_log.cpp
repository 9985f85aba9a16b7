// A statistics folder as another program or a damaged disk may leave it: the first line
// of the input names a file in it, the rest is that file's lines. Listing the days, ageing
// them out, exporting each and appending a check must neither crash nor lose the folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "app/stats/stats_store.h"
#include "fuzz_scratch.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = fuzz::scratchFolder() + "/stats";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto feed = input.find('\n');
    const std::string name(input.substr(0, feed));
    if (!name.empty() && name != "." && name != ".." &&
        name.find_first_of(std::string_view("/\0", 2)) == std::string::npos) {
        std::ofstream(folder + "/" + name, std::ios::binary)
            << (feed == std::string_view::npos ? std::string_view() : input.substr(feed + 1));
    }
    const stats::StatsStore store(folder);
    const auto start = core::WallTime{std::chrono::milliseconds(1'767'225'600'000)};
    for (const QDate day : store.days()) {
        if (!day.isValid()) {
            std::abort();
        }
        (void)store.exportText(day);
    }
    (void)store.purge(stats::localDate(start));
    store.append({start, std::chrono::milliseconds(42)});
    if (!store.exportText(stats::localDate(start)).ok()) {
        std::abort();
    }
    return 0;
}
