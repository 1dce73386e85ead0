// The corpus of a fuzz target run as a test: every file under the folders
// named, in name order, through the target once. A crash or a sanitizer
// report fails the test; so does an input that runs longer than the limit,
// which libFuzzer would report as a hang.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// Far above a second of the fuzz build: this build is unoptimised.
constexpr unsigned kSecondsPerInput = 20;

const char* gCurrent = "";

void on_alarm(int) {
    static const char text[] = "replay: input ran too long (a hang): ";
    (void)!::write(2, text, sizeof text - 1);
    (void)!::write(2, gCurrent, std::char_traits<char>::length(gCurrent));
    (void)!::write(2, "\n", 1);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i)
        for (const auto& e : std::filesystem::recursive_directory_iterator(argv[i]))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.') inputs.push_back(e.path());
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no inputs under the folders named\n");
        return 1;
    }
    std::signal(SIGALRM, on_alarm);
    for (const auto& path : inputs) {
        std::ifstream f(path, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::string name = path.string();
        gCurrent = name.c_str();
        // Shown with the failure, so the input that failed is named.
        std::fprintf(stderr, "replay: %s\n", gCurrent);
        ::alarm(kSecondsPerInput);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        ::alarm(0);
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
