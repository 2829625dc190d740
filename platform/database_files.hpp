// The files of an SQLite database, checked through the door before SQLite opens them. SQLite opens the
// database and the files it keeps beside it by their names, without O_NONBLOCK, and reads whatever it
// finds there: a FIFO at the journal's name holds the opening thread for good (its check for a journal
// left by a crash waits to open it for reading), and a link to /dev/zero passes for an empty database
// whose writes vanish.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <system_error>

namespace platform {

// A file of the database that is neither missing nor a regular file, and the door's error for it.
struct DatabaseFileRefusal {
  std::filesystem::path path;
  std::error_code error;
};

// The database at `path` and the files SQLite keeps beside it ("-journal", "-wal", "-shm"), in that order.
std::array<std::filesystem::path, 4> database_files(const std::filesystem::path& path);

// Checks the database at `path` and the files SQLite keeps beside it, in database_files() order, each opened
// for reading as open_regular opens it (links followed, as SQLite follows them) and closed again: each must
// be missing or a regular file this user may read. The first that is not, with the door's error
// (FileRefusal::not_regular_file, EISDIR, EACCES, ...). Never blocks; changes nothing.
std::expected<void, DatabaseFileRefusal> check_database_files(const std::filesystem::path& path);

}  // namespace platform
