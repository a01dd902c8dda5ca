/*
 * Keeps one process-wide table from driver name to shared driver, with "mysql" present from the
 * start. The free functions at the end forward to a single Registry, created on first use. Its
 * mutex is held for each access to the map after construction, so registration and lookup may run
 * on different threads.
 */
#include <map>
#include <mutex>

#include "platform/sql/driver.h"
#include "platform/sql/mysql_driver.h"
#include "platform/textfmt/textfmt.h"

namespace sql {
namespace {

class Registry {
 public:
  Registry() { drivers_.emplace("mysql", NewMysqlDriver()); }

  errors::Error Add(std::string name, std::shared_ptr<const Driver> driver) {
    if (name.empty() || !driver) return errors::Error(errors::Kind::kInvalid, "sql: Register driver is nil or unnamed");
    std::lock_guard lock(mu_);
    // emplace leaves an existing entry alone, so the first registration of a name wins. The name
    // is copied, not moved, because the error text still needs it.
    if (!drivers_.emplace(name, std::move(driver)).second) {
      return textfmt::Errorf(errors::Kind::kInvalid, "sql: Register called twice for driver %s", name);
    }
    return {};
  }

  // Returns a shared_ptr copy, so the driver stays alive after the lock is released; an unknown
  // name gives nullptr.
  std::shared_ptr<const Driver> Find(std::string_view name) {
    std::lock_guard lock(mu_);
    auto it = drivers_.find(name);
    return it == drivers_.end() ? nullptr : it->second;
  }

  std::vector<std::string> Names() {
    std::lock_guard lock(mu_);
    std::vector<std::string> names;
    for (const auto& [name, driver] : drivers_) names.push_back(name);
    return names;
  }

 private:
  std::mutex mu_;
  // The transparent std::less<> lets Find search by string_view without building a string. The
  // map's order also makes Names return sorted names.
  std::map<std::string, std::shared_ptr<const Driver>, std::less<>> drivers_;
};

// Never destroyed: drivers may be looked up from threads that outlive main.
Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

}  // namespace

errors::Error Register(std::string name, std::shared_ptr<const Driver> driver) {
  return TheRegistry().Add(std::move(name), std::move(driver));
}

std::shared_ptr<const Driver> LookupDriver(std::string_view name) { return TheRegistry().Find(name); }

std::vector<std::string> Drivers() { return TheRegistry().Names(); }

}  // namespace sql
