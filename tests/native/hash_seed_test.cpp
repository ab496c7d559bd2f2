// Native test of the seeds the sort engine draws its hash multipliers and
// sample places from (core/sort/pivot_random.h): the process's entropy
// differs from one process to the next (the program runs itself twice to
// see it), each call's seed and multiplier differ, multipliers are odd,
// and a table of keys placed under two multipliers, in each of its ways,
// finds the same index for every key: the layout routes, the answer does
// not depend on it.
//
// Exits 0 when every check holds; a failed check prints and exits 1.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/sort/key_table.h"
#include "core/sort/pivot_random.h"

namespace {

int g_failures = 0;

void expect(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++g_failures;
}

// The entropy another process of this program draws.
std::string entropy_of_another_process() {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return "";
    std::FILE* child = popen(("'" + std::string(self) + "' --entropy").c_str(), "r");
    if (child == nullptr) return "";
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, child) != nullptr;
    pclose(child);
    return read ? line : "";
}

std::string hex(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llx\n", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--entropy") == 0) {
        std::fputs(hex(th::sort::process_entropy()).c_str(), stdout);
        return 0;
    }
    const std::string first = entropy_of_another_process(), second = entropy_of_another_process();
    expect(!first.empty() && !second.empty(), "another process of the test ran");
    expect(first != second && first != hex(th::sort::process_entropy()), "each process draws its own entropy");
    expect(th::sort::process_entropy() == th::sort::process_entropy(), "a process keeps its entropy");
    expect(th::sort::unforeseen_seed() != th::sort::unforeseen_seed(), "each call has a seed of its own");

    bool odd = true, differ = false;
    std::uint64_t last = th::sort::hash_multiplier();
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t multiplier = th::sort::hash_multiplier();
        odd &= (multiplier & 1) == 1;
        differ |= multiplier != last;
        last = multiplier;
    }
    expect(odd && differ, "hash multipliers are odd and drawn anew");

    // Keys a fixed multiplier would have crowded into one slot: a multiple
    // of its inverse each, 2^54 apart in their products.
    std::vector<std::uint64_t> keys;
    for (std::uint64_t j = 1; j <= 100; ++j) keys.push_back(j * (std::uint64_t{1} << 54) * 0xF1DE83E19937733Dull);
    for (int table = 0; table < 2; ++table) {
        th::sort::KeyTable placed;
        if (!placed.place(keys)) continue;  // bad luck: the callers then take another route
        std::vector<std::uint64_t> index(keys.size());
        expect(placed.indices(keys.data(), keys.size(), index.data()), "every placed key is found");
        for (std::size_t i = 0; i < keys.size(); ++i) expect(index[i] == i, "a key's index is its place in the list");
    }
    // The same keys numbered as they come (each twice, and a key never
    // placed): both ways of filling the table find each key's own index
    // and no other key's.
    for (int table = 0; table < 2; ++table) {
        th::sort::KeyTable numbers;
        std::vector<std::uint16_t> numbered;
        const auto twice = [&keys](std::size_t i) { return keys[i % keys.size()]; };
        if (!numbers.number_each<10, 16>(2 * keys.size(), twice,
                                         [&numbered](std::size_t, std::uint16_t number) { numbered.push_back(number); }))
            continue;
        for (std::size_t i = 0; i < numbered.size(); ++i)
            expect(numbered[i] == i % keys.size(), "a key's number is the order it first came in");
        expect(numbers.keys_by_index() == keys, "the keys come back in the order of their numbers");
        expect(numbers.finder()(3) == th::sort::KeyTable::kAbsent, "a key never numbered is not found");
    }
    std::printf("hash seeds: %s\n", g_failures ? "FAILED" : "ok");
    return g_failures ? 1 : 0;
}
