// A test's local store: an in-memory database with the launcher's whole schema, and a few helpers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "launcher/store/local_database.hpp"
#include "launcher/store/local_store.hpp"

namespace launcher::launch::testing {

inline std::shared_ptr<store::LocalStore> make_store() {
  auto db = base::sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  EXPECT_TRUE(db);
  EXPECT_TRUE(db->exec("PRAGMA foreign_keys = ON"));
  auto migrated = store::migrate_local_database(*db, store::kLocalDbSchemaVersion);
  EXPECT_TRUE(migrated) << migrated.error().message;
  return std::make_shared<store::LocalStore>(std::move(*db));
}

inline void exec(store::LocalStore& store, std::string_view sql) {
  auto done = store.with_connection([&](base::sqlite::Connection& db) { return db.exec(sql); });
  ASSERT_TRUE(done) << done.error().message;
}

// The first column of the first row of `sql`, as an integer.
inline std::int64_t scalar(store::LocalStore& store, std::string_view sql) {
  return store.with_connection([&](base::sqlite::Connection& db) -> std::int64_t {
    auto statement = db.prepare(sql);
    EXPECT_TRUE(statement);
    if (!statement) return -1;
    auto step = statement->step();
    EXPECT_TRUE(step && *step == base::sqlite::Step::row);
    return statement->column_int64(0);
  });
}

}  // namespace launcher::launch::testing
