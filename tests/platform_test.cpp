// The platform layer itself, on the system the tests run on (under wine
// for Windows): what the replacement file builds on.
#include "platform.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <system_error>

namespace flashmorph::tests {
namespace {

using Purpose = platform::OutputFile::Purpose;

TEST(OutputFile, ATemporaryIsNeverOpenedOverAFileThatIsThere)
{
    // Two runs drawing one name, or a file left by a power cut: the create
    // fails and the file stays as it was.
    TempFolder folder;
    const fs::path taken = folder / "app.73k.k3x9q2.tmp";
    write_file(taken, "already here");
    platform::OutputFile file;
    EXPECT_EQ(file.open(taken, Purpose::temporary), std::errc::file_exists);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(read_file(taken), "already here");
}

TEST(OutputFile, ATemporaryIsWrittenThroughTheFileThatCreatedIt)
{
    TempFolder folder;
    platform::OutputFile file;
    ASSERT_FALSE(file.open(folder / "new.tmp", Purpose::temporary));
    const Bytes text = "written";
    const Transfer::Result written = file.write(text.data(), text.size());
    EXPECT_FALSE(written.error);
    EXPECT_EQ(written.bytes, text.size());
    EXPECT_FALSE(file.close());
    EXPECT_FALSE(file.rename_over(folder / "app.73k"));
    EXPECT_EQ(read_file(folder / "app.73k"), text);
    EXPECT_FALSE(fs::exists(folder / "new.tmp"));
}

TEST(InputFile, TellsAFolderAndTheFileItIs)
{
    TempFolder folder;
    write_file(folder / "app.8xk", "input");
    platform::InputFile input;
    ASSERT_FALSE(input.open(folder / "app.8xk"));
    EXPECT_FALSE(input.is_folder());
    EXPECT_EQ(input.identity(), platform::link_status(folder / "app.8xk").identity);
    EXPECT_FALSE(input.identity() == platform::link_status(folder.path()).identity);
}

} // namespace
} // namespace flashmorph::tests
