#include "os/attributes.hpp"

#include "os/windows_errors.hpp"

#include <windows.h>

#include <aclapi.h>

namespace flashmorph::os {

using windows::as_handle;
using windows::last_error;

std::error_code read_attributes(const std::filesystem::path& file, const FileStatus& found,
                                Attributes& attributes)
{
    attributes.mode = found.mode;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // A file system with no access lists (FAT) has nothing to keep.
    if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS)
        return {};
    attributes.access_list.emplace(static_cast<const char*>(descriptor),
                                   GetSecurityDescriptorLength(descriptor));
    LocalFree(descriptor);
    return {};
}

Ownership give_owner(Native, const Attributes& old)
{
    return {old.owner, old.group, old.mode};
}

std::error_code give_access(Native file, const Attributes& wanted, const Ownership&)
{
    if (wanted.access_list) {
        // The old file's own entries, and whether it inherits from its
        // folder as it did: the entries it inherits, it inherits anew.
        const auto descriptor =
            const_cast<PSECURITY_DESCRIPTOR>(static_cast<const void*>(wanted.access_list->data()));
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL list = nullptr;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) ||
            !GetSecurityDescriptorControl(descriptor, &control, &revision))
            return last_error();
        const SECURITY_INFORMATION what =
            DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                             ? PROTECTED_DACL_SECURITY_INFORMATION
                                             : UNPROTECTED_DACL_SECURITY_INFORMATION);
        const DWORD set =
            SetSecurityInfo(as_handle(file), SE_FILE_OBJECT, what, nullptr, nullptr, list, nullptr);
        if (set != ERROR_SUCCESS)
            return {static_cast<int>(set), std::system_category()};
    }
    // Zero times leave the file's times as they are.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = wanted.mode != 0 ? wanted.mode : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(as_handle(file), FileBasicInfo, &basic, sizeof basic)
               ? std::error_code()
               : last_error();
}

} // namespace flashmorph::os
