// Exports of the engine lifecycle and the quarantine log.
#include "tolmek.h"

#include <mutex>

#include "engine/config/engine_config.hpp"
#include "engine/core/hyperblock.hpp"
#include "engine/core/quarantine.hpp"
#include "helper/export_guard.hpp"
#include "helper/ffi_text.hpp"

using namespace tolmek;

extern "C" {

// The body only takes and drops the global configuration mutex, so the call returns once any other
// holder of that lock has released it.
void tolmek_init_engine(void) {
  guarded_void([] {
    GlobalConfig& global = GLOBAL_CONFIG();
    std::lock_guard lock(global.mutex);
  });
}

const char* tolmek_get_system_report(void) {
  return guarded<const char*>(nullptr, [] {
    GlobalConfig& global = GLOBAL_CONFIG();
    std::string report;
    {
      std::lock_guard lock(global.mutex);
      // The report is built while the mutex is held, so the configuration cannot change mid-read;
      // the text goes to set_global_buffer only after the lock is dropped.
      report = system_report_json(global.config);
    }
    return set_global_buffer(std::move(report));
  });
}

void tolmek_reset(void) {
  guarded_void([] {
    GlobalManager& global = GLOBAL_MANAGER();
    HyperBlockManager released;
    {
      std::lock_guard lock(global.mutex);
      // Swapping leaves a default-constructed manager in the global slot while the lock is held.
      std::swap(released, global.frame);
    }
    // The old frame's blocks are released here, outside the lock.
  });
}

const char* tolmek_get_quarantine_logs(void) {
  return guarded<const char*>(nullptr,
                              [] { return set_global_buffer(GLOBAL_QUARANTINE().dump_json()); });
}

void tolmek_clear_quarantine(void) {
  guarded_void([] { GLOBAL_QUARANTINE().clear(); });
}

}  // extern "C"
