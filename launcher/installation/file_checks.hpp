// Proof that installed files are intact: one file's size and SHA-256, the rule for safe relative paths,
// the refusal of links and mount points in managed folders, and the check of a whole install folder.
// Every function here blocks; none changes anything on disk.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "launcher/installation/files_manifest.hpp"
#include "launcher/installation/installation_error.hpp"
#include "launcher/services/installation_records.hpp"
#include "platform/entry_status.hpp"
#include "platform/regular_file.hpp"

namespace launcher::installation {

inline constexpr std::string_view kFileSha256Invalid = "文件 SHA-256 无效";
inline constexpr std::string_view kFileSizeMismatch = "文件大小不匹配";
inline constexpr std::string_view kFileSha256Mismatch = "文件 SHA-256 不匹配";
inline constexpr std::string_view kManagedReparsePoint = "受管目录不允许符号链接或联接点";
inline constexpr std::string_view kUnsupportedFileType = "安装目录包含不受支持的文件类型";
inline constexpr std::string_view kSupportFileOutside = "Inno 卸载支持文件不在安装目录中";
inline constexpr std::string_view kSupportFilesInvalid = "Inno 卸载支持文件清单无效";
inline constexpr std::string_view kFileCountMismatch = "安装目录与已验证文件及 Inno 卸载文件数量不一致";

// Succeeds when the file at `path` (links followed) is a regular file of exactly `expected_size` bytes
// whose SHA-256 is `expected_sha256`. The digest text is checked first (64 lower-case hex digits, else
// kFileSha256Invalid, nothing opened); then kFileSizeMismatch before any byte is hashed, or
// kFileSha256Mismatch. A file that cannot be opened, is not a regular file (EISDIR, or
// platform::FileRefusal::not_regular_file: a FIFO or a device is never read) or fails to read gives the OS
// error, named by `path`. Reads the file in blocks of at most 1 MiB, never the whole file at once.
std::expected<void, InstallationError> verify_file_size_and_sha256(const std::filesystem::path& path,
                                                                   std::uint64_t expected_size,
                                                                   std::string_view expected_sha256);

// As verify_file_size_and_sha256, and gives the file it opened and proved, so that a caller can start
// exactly that file and not whatever its path names by then.
std::expected<platform::RegularFile, InstallationError> open_verified_file(const std::filesystem::path& path,
                                                                           std::uint64_t expected_size,
                                                                           std::string_view expected_sha256);

// How the files of one verification are read: on how many threads (the calling one among them), and
// whether the storage seeks.
struct VerifyReading {
  unsigned threads = 1;
  bool storage_seeks = false;
};

// The most threads one verification reads on; more would only contend for the same memory and page cache.
inline constexpr unsigned kMaxVerifyThreads = 8;

// The reading of `count` files below `folder`: a thread for each core, at most kMaxVerifyThreads and no more
// than there are files, and whether the folder's storage seeks (platform::storage_seeks, asked only when
// there is more than one thread).
VerifyReading verify_reading_for(const std::filesystem::path& folder, std::size_t count);

// verify_file_size_and_sha256 of each of `files` below `folder` (a negative size is kFileSizeMismatch), with
// the answer of the first file in list order that fails, whichever failure is found first. The files are
// checked on `reading`'s threads (by default verify_reading_for), started for this call and joined before it
// returns. Where the storage seeks, a file that the page cache does not hold whole is read only while no
// other such file is, so the disk serves one file at a time as a check on one thread has it do; files the
// page cache holds are read beside it. Once a file fails, no file after it is started and any being read is
// given up, while every file before it is still checked to its end. Nothing else is opened.
std::expected<void, InstallationError> verify_each_file(const std::filesystem::path& folder,
                                                        std::span<const services::VerifiedFile> files,
                                                        std::optional<VerifyReading> reading = std::nullopt);
std::expected<void, InstallationError> verify_each_file(const std::filesystem::path& folder,
                                                        std::span<const ManifestFile> files,
                                                        std::optional<VerifyReading> reading = std::nullopt);

// True when `text` names a file inside a folder: not empty, no "\" nor ":", no control character
// (below U+0020 or U+007F to U+009F), not starting with "/", no ".." component and a first component
// other than "."; empty components and later "." components are allowed.
bool is_safe_relative_path(std::string_view text);

// True when `text` is a relative path in its one normal form: components separated by single "/", none
// empty, ".", ".." or holding ":" or "\". Stricter than is_safe_relative_path.
bool is_normalized_relative_path(std::string_view text);

// Succeeds when neither `path` nor anything below it is a symbolic link or a mount point (the reparse_point
// kind, kManagedReparsePoint + "：" + the path of the first one found); walks depth first, never following a
// link. OS errors of reading or listing are passed on, named by the path they were met at.
std::expected<void, InstallationError> reject_managed_reparse_points(const std::filesystem::path& path);

// Adds to `counter` the number of entries below `folder` that are not folders, walking into folders but
// never through a link: a link or a mount point gives kUnsupportedFileType. OS errors are passed on.
std::expected<void, InstallationError> count_installed_files(const std::filesystem::path& folder,
                                                             std::uint64_t& counter);

// reject_managed_reparse_points and then count_installed_files of `folder`, with their answers, in one walk:
// the number of files below it.
std::expected<std::uint64_t, InstallationError> count_files_rejecting_reparse_points(
    const std::filesystem::path& folder);

// Succeeds when `folder` holds exactly the verified files plus the uninstaller's support files, and every
// verified file has its size and SHA-256: no link or mount point anywhere (kManagedReparsePoint + "：" + its
// path); each support file resolves inside the folder (kSupportFileOutside, unrecoverable) to a plain file
// with a safe relative path that is neither verified nor listed twice (kSupportFilesInvalid); the number of
// files matches (kFileCountMismatch, checked before anything is hashed); then the verified files as
// verify_each_file checks them.
std::expected<void, InstallationError> verify_install_folder(const std::filesystem::path& folder,
                                                             std::span<const services::VerifiedFile> verified_files,
                                                             std::span<const std::filesystem::path> support_files);

}  // namespace launcher::installation
