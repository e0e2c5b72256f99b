// The system layer itself, on the system the tests run on (under wine for
// Windows): what the replacement file builds on.
#include "os/attributes.hpp"
#include "os/files.hpp"
#include "os/temporary_file.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#endif

namespace flashmorph::tests {
namespace {

using Access = os::TemporaryFile::Access;

TEST(TemporaryFile, IsNeverOpenedOverAFileThatIsThere)
{
    // Two runs drawing one name, or a file left by a power cut: the create
    // fails and the file stays as it was.
    TempFolder folder;
    const fs::path taken = folder / "app.73k.k3x9q2.tmp";
    write_file(taken, "already here");
    os::TemporaryFile file(folder / "app.73k");
    EXPECT_EQ(file.create(taken.filename(), Access::as_any_new_file), std::errc::file_exists);
    EXPECT_FALSE(file.is_held());
    EXPECT_EQ(read_file(taken), "already here");
}

TEST(TemporaryFile, IsWrittenThroughTheFileThatCreatedItAndRenamedOverItsDestination)
{
    TempFolder folder;
    write_file(folder / "app.73k", "old");
    os::TemporaryFile file(folder / "app.73k");
    ASSERT_FALSE(file.create("new.tmp", Access::owner_only));
    const Bytes text = "written";
    const os::Moved written = file.write(text.data(), text.size());
    EXPECT_FALSE(written.error);
    EXPECT_EQ(written.bytes, text.size());
    EXPECT_FALSE(file.close());
    EXPECT_FALSE(file.rename_over());
    EXPECT_FALSE(file.is_held());
    EXPECT_EQ(read_file(folder / "app.73k"), text);
    EXPECT_FALSE(fs::exists(folder / "new.tmp"));
}

TEST(TemporaryFile, OneThatIsStillHeldGoesWithItsObject)
{
    TempFolder folder;
    {
        os::TemporaryFile file(folder / "app.73k");
        ASSERT_FALSE(file.create("new.tmp", Access::as_any_new_file));
        EXPECT_TRUE(fs::exists(folder / "new.tmp"));
    }
    EXPECT_FALSE(fs::exists(folder / "new.tmp"));
}

TEST(InputFile, TellsAFolderAndTheFileItIs)
{
    // A folder named like an input either fails to open (Windows) or says
    // it is one.
    TempFolder folder;
    fs::create_directory(folder / "folder.8xk");
    os::InputFile named_folder;
    if (!named_folder.open(folder / "folder.8xk")) {
        EXPECT_EQ(named_folder.kind(), os::InputFile::Kind::folder);
    }
    write_file(folder / "app.8xk", "input");
    os::InputFile input;
    ASSERT_FALSE(input.open(folder / "app.8xk"));
    EXPECT_EQ(input.kind(), os::InputFile::Kind::regular);
    EXPECT_EQ(input.identity(), os::link_status(folder / "app.8xk").identity);
    EXPECT_FALSE(input.identity() == os::link_status(folder.path()).identity);
}

#ifdef _WIN32
TEST(InputFile, APipeWhoseWriterClosesEndsTheInput)
{
    // Windows tells a reader that a named pipe's writer has gone with
    // ERROR_BROKEN_PIPE: the end of the input, not a read error.
    const std::wstring name =
        L"\\\\.\\pipe\\flashmorph-test-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    os::InputFile input;
    ASSERT_FALSE(input.open(name));
    ConnectNamedPipe(server, nullptr); // the client is there already
    const Bytes sent = "the whole input";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(server, sent.data(), static_cast<DWORD>(sent.size()), &written, nullptr));
    CloseHandle(server);
    Bytes received;
    char buffer[64];
    for (;;) {
        const os::Moved got = input.read(buffer, sizeof buffer);
        ASSERT_FALSE(got.error) << got.error.message();
        if (got.bytes == 0)
            break;
        received.append(buffer, got.bytes);
    }
    EXPECT_EQ(received, sent);
}

// A file's own access list, as SDDL, or "" where it has none to read.
std::wstring access_list_of(const fs::path& file)
{
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS)
        return L"";
    wchar_t* text = nullptr;
    std::wstring result;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        result = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return result;
}

TEST(OutputFile, AReplacementTakesTheOldFilesOwnAccessList)
{
    // A list of the old file's own, protected from its folder's: SYSTEM
    // may do anything, everyone else only read.
    TempFolder folder;
    const fs::path old_file = folder / "app.73k";
    write_file(old_file, "old");
    PSECURITY_DESCRIPTOR wanted = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;;FA;;;SY)(A;;FR;;;WD)", SDDL_REVISION_1, &wanted, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    GetSecurityDescriptorDacl(wanted, &present, &list, &defaulted);
    const DWORD set = SetNamedSecurityInfoW(
        const_cast<wchar_t*>(old_file.c_str()), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, list,
        nullptr);
    LocalFree(wanted);
    const std::wstring old_list = access_list_of(old_file);
    if (set != ERROR_SUCCESS || old_list.find(L"D:P") != 0)
        GTEST_SKIP() << "this system keeps no access list of a file's own (setting it said "
                     << set << ", reading it back "
                     << std::string(old_list.begin(), old_list.end()) << ")";

    os::Attributes attributes;
    ASSERT_FALSE(os::read_attributes(old_file, os::link_status(old_file), attributes));
    os::TemporaryFile file(old_file);
    ASSERT_FALSE(file.create("new.tmp", Access::owner_only));
    EXPECT_FALSE(os::give_access(file.native(), attributes, os::give_owner(file.native(), attributes)));
    EXPECT_FALSE(file.close());
    EXPECT_EQ(access_list_of(folder / "new.tmp"), old_list);
    file.remove();
}
#endif

} // namespace
} // namespace flashmorph::tests
