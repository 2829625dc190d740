/*
 * Checks that installed files have their expected sizes and SHA-256 digests, vets relative path
 * text, and walks folders refusing links and mount points while counting files. A list of files is
 * verified through first_failure_in_order: each thread takes indices from a shared atomic counter
 * and runs open_verified_file_in_turn, and a shared lowest-failed index lets checks above a known
 * failure stop early. The lowest failing index is the one reported. An optional disk mutex makes
 * uncached files on seeking storage hash one at a time. verify_install_folder runs the walk,
 * resolves the support files, compares the file count, and only then hashes.
 */
#include "launcher/installation/file_checks.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "base/sha256.hpp"
#include "launcher/installation/path_components.hpp"
#include "platform/entry_status.hpp"
#include "platform/regular_file.hpp"
#include "platform/mounts.hpp"

namespace launcher::installation {
namespace {

// Carries no path; it is used only for exceptions caught inside a check, where no path is at hand.
std::unexpected<InstallationError> fail_os(std::error_code code) { return std::unexpected(InstallationError::os(code)); }

// A link or mount point where none may be, named so that the user can find and remove it.
std::unexpected<InstallationError> fail_reparse_point(const std::filesystem::path& path) {
  return std::unexpected(InstallationError::reparse_point(std::string(kManagedReparsePoint) + "：" + path.string()));
}

// Calls `visit` with the path of every entry directly inside `folder`; listing errors end the walk.
template <class Visit>
std::expected<void, InstallationError> for_each_entry(const std::filesystem::path& folder, Visit&& visit) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return fail_os_at(error, folder);
  // The error_code overload of increment reports failure through `error` rather than throwing, so
  // each step is checked before its entry is used.
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) return fail_os_at(error, folder);
    // The first failing visit ends the walk, and its error is returned unchanged.
    if (auto done = visit(entries->path()); !done) return done;
  }
  // Catches an error from the last increment, which the loop condition may have ended on before
  // the in-loop check ran.
  if (error) return fail_os_at(error, folder);
  return {};
}

// open_verified_file, reading the file only in its turn of `disk` unless the page cache holds all of it
// (no turn without `disk`), and giving up as soon as `stop` answers true.
std::expected<platform::RegularFile, InstallationError> open_verified_file_in_turn(const std::filesystem::path& path,
                                                                                   std::uint64_t expected_size,
                                                                                   std::string_view expected_sha256,
                                                                                   std::mutex* disk,
                                                                                   const std::function<bool()>& stop) {
  // The digest text is validated before anything is opened, so a malformed entry fails without
  // touching the disk.
  if (!base::is_sha256_hex(expected_sha256)) return fail_message(std::string(kFileSha256Invalid));
  auto file = platform::RegularFile::open(path);
  if (!file) return fail_os_at(file.error(), path);
  // A wrong-size file is rejected before a single byte is hashed.
  if (file->size() != expected_size) return fail_message(std::string(kFileSizeMismatch));
  std::unique_lock<std::mutex> turn;
  // The lock is held until return, through the whole hash, and only for files the page cache does
  // not hold whole; cached files hash beside a locked reader. With `disk` null, no lock is taken.
  if (disk != nullptr && !file->in_page_cache()) turn = std::unique_lock(*disk);
  base::Sha256 state;
  auto read = file->feed_sha256(state, stop);
  if (!read) return fail_os_at(read.error(), path);
  // A file that grew or shrank after it was opened is not the one whose size was checked.
  if (*read != expected_size) return fail_message(std::string(kFileSizeMismatch));
  if (state.finish_hex() != expected_sha256) return fail_message(std::string(kFileSha256Mismatch));
  // Returns the very handle whose bytes were hashed.
  return std::move(*file);
}

using IndexCheck =
    std::function<std::expected<void, InstallationError>(std::size_t index, const std::function<bool()>& stop)>;

// The lowest failing index one thread found, and its failure.
struct ThreadFailure {
  // SIZE_MAX marks "no failure"; any real index is lower, so min_element picks a real failure
  // whenever one exists.
  std::size_t index = SIZE_MAX;
  std::optional<InstallationError> error;
};

// Takes the next index of `count` from `next` and checks it, until none is left or one below it is known
// to fail. Whatever a check throws becomes that index's failure, so nothing escapes the thread.
void check_until_failure(std::size_t count, std::atomic<std::size_t>& next, std::atomic<std::size_t>& lowest_failed,
                         const IndexCheck& check, ThreadFailure& failure) noexcept {
  for (;;) {
    // fetch_add hands each index to exactly one thread, in increasing order across all threads.
    const std::size_t index = next.fetch_add(1);
    // Indices are never shared, so an index equal to lowest_failed is never taken again; only
    // indices past a known failure are skipped.
    if (index >= count || index > lowest_failed.load()) return;
    std::expected<void, InstallationError> result;
    try {
      // The stop test turns true once a lower index fails: with index 7 being hashed, a failure at
      // 3 makes it answer true.
      result = check(index, [&lowest_failed, index] { return lowest_failed.load() < index; });
    } catch (const std::system_error& error) {
      result = fail_os(error.code());
    } catch (...) {
      // Any exception other than system_error is reported as not_enough_memory.
      result = fail_os(std::make_error_code(std::errc::not_enough_memory));
    }
    if (result) continue;
    // Each thread writes only its own record, so no lock is needed; it keeps the lowest index that
    // thread saw fail.
    if (index < failure.index) failure = {index, std::move(result.error())};
    // Lowers lowest_failed to `index` unless a lower one is already stored; a failed
    // compare_exchange_weak reloads `known`. Example: known 9, index 4 stores 4, and a later
    // failure at 6 sees 4 and leaves it.
    for (std::size_t known = lowest_failed.load();
         index < known && !lowest_failed.compare_exchange_weak(known, index);) {
    }
  }
}

// check(i) of every i below `count`, on up to `threads` threads (this one among them), with the failure of
// the lowest i that fails. Indices are taken in order, so every index below a failing one is taken and
// checked to its end; one above a known failure is not taken, or its check told to stop.
std::expected<void, InstallationError> first_failure_in_order(std::size_t count, unsigned threads,
                                                              const IndexCheck& check) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> lowest_failed{SIZE_MAX};
  // One record per thread, with the thread count clamped to between 1 and max(count, 1). Threads 8
  // and count 3 give 3 records; count 0 gives 1, and that thread finds nothing to take.
  std::vector<ThreadFailure> failures(std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1)));
  {
    // jthreads join when this block ends, so every record is final before min_element reads them.
    std::vector<std::jthread> helpers;
    helpers.reserve(failures.size() - 1);
    for (std::size_t t = 1; t < failures.size(); ++t) {
      try {
        // emplace_back throws if a thread cannot start; the reserve keeps the vector from
        // reallocating while earlier threads run.
        helpers.emplace_back([&, t] { check_until_failure(count, next, lowest_failed, check, failures[t]); });
      } catch (...) {
        break;  // fewer threads: those running, this one among them, still take every index
      }
    }
    // The calling thread works as record 0 beside the helpers.
    check_until_failure(count, next, lowest_failed, check, failures[0]);
  }
  const auto first = std::ranges::min_element(failures, {}, &ThreadFailure::index);
  if (first->error) return std::unexpected(std::move(*first->error));
  return {};
}

// A negative listed size gives no size, which the check reports as kFileSizeMismatch.
std::optional<std::uint64_t> listed_size(const services::VerifiedFile& file) {
  if (file.size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(file.size);
}
std::optional<std::uint64_t> listed_size(const ManifestFile& file) {
  return file.size;
}

template <class File>
std::expected<void, InstallationError> verify_files_in_order(const std::filesystem::path& folder,
                                                             std::span<const File> files,
                                                             std::optional<VerifyReading> reading) {
  if (!reading) reading = verify_reading_for(folder, files.size());
  std::mutex disk;
  // The turn mutex is used only with more than one thread on seeking storage. It lives on this
  // frame and outlives every thread, because first_failure_in_order joins them before returning.
  std::mutex* const turns = reading->threads > 1 && reading->storage_seeks ? &disk : nullptr;
  return first_failure_in_order(
      files.size(), reading->threads,
      [&](std::size_t index, const std::function<bool()>& stop) -> std::expected<void, InstallationError> {
        const File& file = files[index];
        const auto size = listed_size(file);
        if (!size) return fail_message(std::string(kFileSizeMismatch));
        auto checked =
            open_verified_file_in_turn(base::join_path(folder, file.relative_path), *size, file.sha256, turns, stop);
        if (!checked) return std::unexpected(std::move(checked.error()));
        return {};
      });
}

}  // namespace

std::expected<platform::RegularFile, InstallationError> open_verified_file(const std::filesystem::path& path,
                                                                           std::uint64_t expected_size,
                                                                           std::string_view expected_sha256) {
  // No disk turn and an empty stop function: a lone call is never serialized against other reads.
  return open_verified_file_in_turn(path, expected_size, expected_sha256, nullptr, {});
}

std::expected<void, InstallationError> verify_file_size_and_sha256(const std::filesystem::path& path,
                                                                   std::uint64_t expected_size,
                                                                   std::string_view expected_sha256) {
  // Only the outcome is kept; the opened file is dropped.
  auto file = open_verified_file(path, expected_size, expected_sha256);
  if (!file) return std::unexpected(file.error());
  return {};
}

VerifyReading verify_reading_for(const std::filesystem::path& folder, std::size_t count) {
  // hardware_concurrency may return 0, so it is raised to 1.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // Examples: 16 cores and 3 files give 3 threads; 4 cores and 100 files give 4; 0 files give 1.
  const auto threads =
      static_cast<unsigned>(std::min({cores, std::size_t{kMaxVerifyThreads}, std::max(count, std::size_t{1})}));
  // storage_seeks is not asked with a single thread, since there the answer would never be used.
  return {threads, threads > 1 && platform::storage_seeks(folder)};
}

std::expected<void, InstallationError> verify_each_file(const std::filesystem::path& folder,
                                                        std::span<const services::VerifiedFile> files,
                                                        std::optional<VerifyReading> reading) {
  return verify_files_in_order(folder, files, reading);
}

std::expected<void, InstallationError> verify_each_file(const std::filesystem::path& folder,
                                                        std::span<const ManifestFile> files,
                                                        std::optional<VerifyReading> reading) {
  return verify_files_in_order(folder, files, reading);
}

bool is_safe_relative_path(std::string_view text) {
  // Leading "/" and invalid UTF-8 are refused before the bytes are scanned.
  if (text.empty() || text.starts_with('/') || !base::is_valid_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f || byte == '\\' || byte == ':') return false;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return false;
  }
  bool first = true;
  // `<=` visits the empty part after a trailing slash: "a/" yields "a" and then "".
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    if (part == "..") return false;
    // "." is refused only as the first non-empty part: "./a" fails, while "a/./b" and "a//b" pass.
    if (first && part == ".") return false;
    if (!part.empty()) first = false;
    start = end + 1;
  }
  return true;
}

bool is_normalized_relative_path(std::string_view text) {
  // The two-character view includes the NUL byte; a plain literal would end at it.
  if (text.empty() || text.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return false;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    // Empty parts fail here, so "a//b" and "a/b/" are both rejected.
    if (part.empty() || part == "." || part == ".." || part.find(':') != std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

std::expected<void, InstallationError> reject_managed_reparse_points(const std::filesystem::path& path) {
  auto status = platform::entry_status(path);
  if (!status) return fail_os_at(status.error(), path);
  // A reparse point ends the check before any descent, so a linked folder is never listed.
  if (status->reparse_point()) return fail_reparse_point(path);
  if (status->type != platform::EntryType::directory) return {};
  // Depth first; the first offending entry below ends the whole walk.
  return for_each_entry(path, [](const std::filesystem::path& entry) { return reject_managed_reparse_points(entry); });
}

std::expected<void, InstallationError> count_installed_files(const std::filesystem::path& folder,
                                                             std::uint64_t& counter) {
  return for_each_entry(folder, [&](const std::filesystem::path& entry) -> std::expected<void, InstallationError> {
    auto status = platform::entry_status(entry);
    if (!status) return fail_os_at(status.error(), entry);
    // In a plain count, a link is an unsupported entry rather than a named reparse-point failure.
    if (status->reparse_point()) return fail_message(std::string(kUnsupportedFileType));
    // Folders add nothing themselves; every other entry counts as one file.
    if (status->type == platform::EntryType::directory) return count_installed_files(entry, counter);
    ++counter;
    return {};
  });
}

namespace {

// reject_managed_reparse_points and count_installed_files in one walk below a folder that is neither a
// link nor a mount point: both refuse exactly the links and mount points, so the install-folder check gets
// the same answer from half the metadata reads (on trees of many small files the walks cost as much as
// the hashing).
std::expected<void, InstallationError> reject_reparse_points_and_count(const std::filesystem::path& folder,
                                                                       std::uint64_t& counter) {
  return for_each_entry(folder, [&](const std::filesystem::path& entry) -> std::expected<void, InstallationError> {
    auto status = platform::entry_status(entry);
    if (!status) return fail_os_at(status.error(), entry);
    // Unlike count_installed_files, names the offending entry with kManagedReparsePoint.
    if (status->reparse_point()) return fail_reparse_point(entry);
    if (status->type == platform::EntryType::directory) return reject_reparse_points_and_count(entry, counter);
    ++counter;
    return {};
  });
}

}  // namespace

std::expected<std::uint64_t, InstallationError> count_files_rejecting_reparse_points(
    const std::filesystem::path& folder) {
  auto root = platform::entry_status(folder);
  if (!root) return fail_os_at(root.error(), folder);
  // The walks check only entries inside a folder, so the root itself is checked here.
  if (root->reparse_point()) return fail_reparse_point(folder);
  std::uint64_t count = 0;
  // A root that is not a folder goes to count_installed_files, whose listing of it then fails.
  auto walked = root->type == platform::EntryType::directory ? reject_reparse_points_and_count(folder, count)
                                                              : count_installed_files(folder, count);
  if (!walked) return std::unexpected(walked.error());
  return count;
}

std::expected<void, InstallationError> verify_install_folder(const std::filesystem::path& folder,
                                                             std::span<const services::VerifiedFile> verified_files,
                                                             std::span<const std::filesystem::path> support_files) {
  auto root = platform::entry_status(folder);
  if (!root) return fail_os_at(root.error(), folder);
  if (root->reparse_point()) return fail_reparse_point(folder);
  // For a folder, the link check and the count are done in one walk now. Otherwise the count waits
  // until the support files are resolved.
  const bool walked = root->type == platform::EntryType::directory;
  std::uint64_t count = 0;
  if (walked) {
    if (auto clean = reject_reparse_points_and_count(folder, count); !clean) return clean;
  }
  // Both the folder and each support path are made canonical, so links in the given paths do not
  // upset the component comparison.
  auto resolved_folder = platform::canonical_path(folder);
  if (!resolved_folder) return fail_os_at(resolved_folder.error(), folder);

  // The views point into verified_files, which outlives this set.
  std::set<std::string_view> verified;
  for (const auto& file : verified_files) verified.insert(file.relative_path);
  std::set<std::string> supported;
  for (const auto& support : support_files) {
    auto resolved = platform::canonical_path(support);
    if (!resolved) return fail_os_at(resolved.error(), support);
    const auto outer = path_components(resolved_folder->native());
    const auto inner = path_components(resolved->native());
    // Equal component counts mean the support path is the folder itself.
    if (!path_within(resolved_folder->native(), resolved->native()) || inner.size() == outer.size())
      return std::unexpected(InstallationError::unrecoverable(std::string(kSupportFileOutside)));
    std::string relative;
    // Joins the components past the folder's: folder /opt/app and support /opt/app/unins/dat give
    // "unins/dat".
    for (std::size_t i = outer.size(); i < inner.size(); ++i) {
      if (!relative.empty()) relative += '/';
      relative += inner[i];
    }
    // insert reports false for a second support path that resolves to the same relative path.
    if (!is_safe_relative_path(relative) || verified.contains(relative) || !supported.insert(relative).second)
      return fail_message(std::string(kSupportFilesInvalid));
    auto status = platform::entry_status(*resolved);
    if (!status) return fail_os_at(status.error(), *resolved);
    if (status->type == platform::EntryType::directory || status->reparse_point())
      return fail_message(std::string(kSupportFilesInvalid));
  }

  if (!walked) {
    if (auto counted = count_installed_files(folder, count); !counted) return counted;
  }
  // Example: 10 verified and 2 support files require exactly 12 entries, checked before any
  // hashing.
  if (count != verified_files.size() + support_files.size()) return fail_message(std::string(kFileCountMismatch));
  return verify_each_file(folder, verified_files);
}

}  // namespace launcher::installation
