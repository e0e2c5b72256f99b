// The command line's conversion over files that hand over bytes in any
// pieces, with or without the system's copy, and fail at any byte of the
// input or the output: its outcome against a model of it, and never a
// byte written that the conversion does not hold.
#include "convert.hpp"
#include "support.hpp"
#include "scripted_files.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using flashmorph::Outcome;
using flashmorph::tests::ScriptedFiles;
using flashmorph::tests::SystemCopy;

constexpr std::size_t block = flashmorph::copy_block_size;

void require(bool holds)
{
    if (!holds)
        std::abort(); // a finding: libFuzzer saves the input
}

// Where a failure strikes: most often nowhere, else at any byte up to a
// little past the end.
std::size_t failure_point(FuzzedDataProvider& provider, std::size_t size)
{
    return provider.ConsumeBool() ? flashmorph::tests::unlimited
                                  : provider.ConsumeIntegralInRange<std::size_t>(0, size + 60);
}

// What the conversion must end in. It reads the first block whole before
// it writes (a short input to its end, which takes one more read), then
// moves the rest block by block, or by the system's copy, which meets each
// failure where a read or a write would, and reads once more to be sure
// that the input has ended. A read fails at the byte `read_fails_at` and
// after; a write fails once `write_fails_at` bytes are out.
Outcome model(std::size_t size, std::size_t read_fails_at, std::size_t write_fails_at)
{
    if (size < block) {
        if (read_fails_at <= size)
            return Outcome::read_failed;
        return write_fails_at < std::max<std::size_t>(size, 49) ? Outcome::write_failed
                                                                : Outcome::converted;
    }
    if (read_fails_at < block)
        return Outcome::read_failed;
    if (write_fails_at < block)
        return Outcome::write_failed;
    if (read_fails_at <= size)
        return write_fails_at < read_fails_at ? Outcome::write_failed : Outcome::read_failed;
    return write_fails_at < size ? Outcome::write_failed : Outcome::converted;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    ScriptedFiles::Script script;
    script.read_piece = provider.ConsumeIntegralInRange<std::size_t>(1, 3 * block);
    script.write_piece = provider.ConsumeIntegralInRange<std::size_t>(1, 3 * block);
    script.copy = provider.PickValueInArray({SystemCopy::never, SystemCopy::always,
                                             SystemCopy::stops_midway, SystemCopy::claims_end});
    // Large files cost little: their bytes repeat the fuzzer's.
    const std::size_t input_size = provider.ConsumeIntegralInRange<std::size_t>(0, 4 * block);
    script.copy_stops_at = provider.ConsumeIntegralInRange<std::size_t>(0, input_size + 1);
    script.read_fails_at = failure_point(provider, input_size);
    script.write_fails_at = failure_point(provider, input_size);
    const std::string pattern = provider.ConsumeRemainingBytesAsString();
    std::string input(input_size, '\0');
    for (std::size_t index = 0; index < input_size && !pattern.empty(); ++index)
        input[index] = pattern[index % pattern.size()];

    ScriptedFiles files(input, script);
    const Outcome outcome = flashmorph::tests::convert_scripted(files);
    require(outcome == model(input_size, script.read_fails_at, script.write_fails_at));

    const std::string expected = flashmorph::tests::expected_conversion(input);
    // Whatever happened, what was written is the conversion's beginning.
    require(expected.compare(0, files.output().size(), files.output()) == 0);
    require(outcome != Outcome::converted || files.output() == expected);
    return 0;
}
