// The replay driver of the ordinary build: runs a harness over every file of
// its corpus, then over a bounded number of inputs mutated from the corpus
// with a fixed seed (so a failure repeats), without libFuzzer. An input that
// crashes or breaks an invariant is written to "fuzz-failure.bin" in the
// working folder before the program dies, ready to become a corpus file.
//
//   fuzz_NAME [--mutations N] [--dict FILE] PATH...

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes *g_current = nullptr;
const char kFailureFile[] = "fuzz-failure.bin";

void saveCurrent(int sig)
{
    if (g_current) {
        const int fd = ::open(kFailureFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            size_t done = 0;
            while (done < g_current->size()) {
                const ssize_t n = ::write(fd, g_current->data() + done, g_current->size() - done);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            ::close(fd);
        }
        const char note[] = "fuzz: the failing input is in fuzz-failure.bin\n";
        [[maybe_unused]] const ssize_t n = ::write(2, note, sizeof note - 1);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

Bytes readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The quoted tokens of a libFuzzer dictionary (name="value", with \\, \" and
// \xNN escapes); comments and blank lines skipped.
std::vector<Bytes> readDictionary(const std::string &path)
{
    std::vector<Bytes> tokens;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t open = line.find('"');
        const size_t close = line.rfind('"');
        if (line.empty() || line[0] == '#' || open == std::string::npos || close <= open)
            continue;
        Bytes token;
        for (size_t i = open + 1; i < close; ++i) {
            if (line[i] == '\\' && i + 1 < close) {
                if (line[i + 1] == 'x' && i + 3 < close && hexDigit(line[i + 2]) >= 0 &&
                    hexDigit(line[i + 3]) >= 0) {
                    token.push_back(
                        static_cast<uint8_t>(hexDigit(line[i + 2]) * 16 + hexDigit(line[i + 3])));
                    i += 3;
                    continue;
                }
                ++i;
            }
            token.push_back(static_cast<uint8_t>(line[i]));
        }
        if (!token.empty())
            tokens.push_back(token);
    }
    return tokens;
}

Bytes mutate(const std::vector<Bytes> &corpus, const std::vector<Bytes> &dictionary,
             std::mt19937 &random)
{
    auto pick = [&](size_t n) { return n == 0 ? size_t(0) : size_t(random() % n); };
    Bytes out = corpus[pick(corpus.size())];
    const int steps = 1 + int(random() % 4);
    for (int s = 0; s < steps; ++s) {
        switch (random() % 7) {
        case 0: // flip a bit
            if (!out.empty())
                out[pick(out.size())] ^= uint8_t(1u << (random() % 8));
            break;
        case 1: // any byte, often an edge value
            if (!out.empty()) {
                static const uint8_t edges[] = {0, 0x7f, 0x80, 0xff, '"', '<', '\n', '-'};
                out[pick(out.size())] =
                    random() % 2 ? edges[random() % sizeof edges] : uint8_t(random());
            }
            break;
        case 2: { // cut a range out
            if (out.empty())
                break;
            const size_t at = pick(out.size());
            const size_t n = 1 + pick(std::min<size_t>(out.size() - at, 64));
            out.erase(out.begin() + long(at), out.begin() + long(at + n));
            break;
        }
        case 3: { // repeat a range
            if (out.empty() || out.size() > 65536)
                break;
            const size_t at = pick(out.size());
            const size_t n = 1 + pick(std::min<size_t>(out.size() - at, 64));
            const Bytes range(out.begin() + long(at), out.begin() + long(at + n));
            out.insert(out.begin() + long(pick(out.size() + 1)), range.begin(), range.end());
            break;
        }
        case 4: // cut the tail
            out.resize(pick(out.size() + 1));
            break;
        case 5: { // splice with another entry
            const Bytes &other = corpus[pick(corpus.size())];
            const size_t keep = pick(out.size() + 1);
            out.resize(keep);
            out.insert(out.end(), other.begin() + long(pick(other.size() + 1)), other.end());
            break;
        }
        default: // a dictionary token
            if (!dictionary.empty()) {
                const Bytes &token = dictionary[pick(dictionary.size())];
                out.insert(out.begin() + long(pick(out.size() + 1)), token.begin(), token.end());
            }
            break;
        }
    }
    return out;
}

void run(const Bytes &input)
{
    g_current = &input;
    LLVMFuzzerTestOneInput(input.data(), input.size());
    g_current = nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    long mutations = 0;
    std::string dictionaryPath;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mutations" && i + 1 < argc) {
            mutations = std::atol(argv[++i]);
        } else if (arg == "--dict" && i + 1 < argc) {
            dictionaryPath = argv[++i];
        } else if (std::filesystem::is_directory(arg)) {
            for (const auto &entry : std::filesystem::recursive_directory_iterator(arg))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        } else {
            files.emplace_back(arg);
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s [--mutations N] [--dict FILE] CORPUS...\n"
                             "fuzz: no corpus files given\n", argv[0]);
        return 2;
    }

    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(sig, saveCurrent);
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    std::vector<Bytes> corpus;
    for (const auto &file : files) {
        corpus.push_back(readFile(file));
        run(corpus.back());
    }
    const std::vector<Bytes> dictionary =
        dictionaryPath.empty() ? std::vector<Bytes>() : readDictionary(dictionaryPath);
    std::mt19937 random(20261217);
    for (long i = 0; i < mutations; ++i)
        run(mutate(corpus, dictionary, random));
    std::printf("fuzz: %zu corpus files and %ld mutated inputs passed\n", corpus.size(), mutations);
    return 0;
}
