// An old store is brought up to date when the counter starts; the program may be killed
// at any moment of that. Each version commits whole, so whatever the moment, the next
// start finds a store it can finish, with every row the old one held.

#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <random>
#include <span>

#include "kill_midway.hpp"
#include "migrations.hpp"
#include "sqlite_handle.hpp"
#include "test_support.hpp"

using namespace orvani::sql;
using namespace orvani::sql::testing;

namespace {

constexpr int kProducts = 4000;
constexpr int kBills = 1500;

// A store as a counter two versions old left it: its catalog and bills, nothing newer.
void writeOldStore(const std::filesystem::path& dir) {
  Connection conn = Connection::open(dir / kDatabaseFile);
  applyMigrations(conn, std::span(counterMigrations()).first(2));
  conn.exec("BEGIN");
  conn.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kProducts) +
            ") INSERT INTO products (id, org_id, name, salt, is_active, updated_at)"
            " SELECT 'p' || i, 'o1', 'Product ' || i || ' tablet', 'Salt ' || (i % 97), 1, '2024-01-01' FROM n");
  conn.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kBills) +
      ") INSERT INTO bills (id, org_id, provisional_no, payment_method, subtotal_minor, discount_minor, tax_minor,"
      " total_minor, paid_minor, currency_code, status, created_at_utc)"
      " SELECT 'b' || i, 'o1', 'P-' || i, 'cash', 100, 0, 0, 100, 100, 'PKR', 'pending', '2024-05-01' FROM n");
  conn.exec("COMMIT");
}

int countOf(SqlService& s, const std::string& query) { return select(s, query)[0]["n"].get<int>(); }

}  // namespace

TEST(CrashTest, AMigrationKilledAtAnyMomentIsFinishedByTheNextStart) {
  TempDir scratch;
  const auto oldStore = scratch.path() / "old";
  std::filesystem::create_directory(oldStore);
  writeOldStore(oldStore);

  // How long bringing this store up to date takes, to spread the kills over it.
  std::chrono::microseconds span;
  {
    TempDir dir;
    std::filesystem::copy(oldStore, dir.path(), std::filesystem::copy_options::recursive);
    const auto t0 = std::chrono::steady_clock::now();
    SqlService s(dir.path());
    load(s);
    span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  }

  const int rounds = std::getenv("ORVANI_CRASH_ROUNDS") ? std::atoi(std::getenv("ORVANI_CRASH_ROUNDS")) : 12;
  std::mt19937 random(std::random_device{}());
  int kills = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    std::filesystem::copy(oldStore, dir.path(), std::filesystem::copy_options::recursive);
    if (orvani::testing::killedMidway(
            [&] {
              SqlService s(dir.path());
              return s.handle("plugin:sql|load", {{"db", kDb}})->ok;
            },
            span, random))
      ++kills;

    SqlService s(dir.path());
    load(s);
    EXPECT_EQ(countOf(s, "SELECT COUNT(*) AS n FROM " + std::string(kMigrationTable) + " WHERE success"),
              static_cast<int>(counterMigrations().size()));
    EXPECT_EQ(countOf(s, "SELECT COUNT(*) AS n FROM bills"), kBills);
    EXPECT_EQ(countOf(s, "SELECT COUNT(*) AS n FROM products"), kProducts);
    // The search index was built from every product, not from part of them.
    EXPECT_EQ(countOf(s, "SELECT COUNT(*) AS n FROM products_search"), kProducts);
    EXPECT_EQ(countOf(s, "SELECT COUNT(*) AS n FROM products_by_name"), kProducts);
  }
  std::printf("migration kills: %d of %d rounds\n", kills, rounds);
  EXPECT_GT(kills, 0) << "every migration finished before its kill; nothing was tested";
}
