// Exports of the engine lifecycle and the quarantine log.
#include "tolmek.h"

#include <mutex>

#include "capi/export_guard.hpp"
#include "capi/ffi_text.hpp"
#include "capi/handles.hpp"
#include "core/frame.hpp"
#include "runtime/engine_config.hpp"
#include "runtime/quarantine.hpp"

using namespace tolmek;

extern "C" {

// The body only locks and unlocks the global configuration mutex, so the call returns once any
// other holder releases it.
void tolmek_init_engine(void) {
  guarded_void([] {
    GlobalConfig& global = global_config();
    std::lock_guard lock(global.mutex);
  });
}

const char* tolmek_get_system_report(void) {
  return guarded<const char*>(nullptr, [] {
    GlobalConfig& global = global_config();
    std::string report;
    {
      std::lock_guard lock(global.mutex);
      // The report text is produced while the mutex is held and stored through set_global_buffer
      // only after the lock is dropped.
      report = system_report_json(global.config);
    }
    return set_global_buffer(std::move(report));
  });
}

void tolmek_reset(void) {
  guarded_void([] {
    GlobalFrame& global = global_frame();
    Frame released;
    {
      std::lock_guard lock(global.mutex);
      // The swap leaves a default-constructed Frame in the global slot while the lock is held.
      std::swap(released, global.frame);
    }
    // The old frame's blocks are released here, outside the lock.
  });
}

const char* tolmek_get_quarantine_logs(void) {
  return guarded<const char*>(nullptr,
                              [] { return set_global_buffer(global_quarantine().dump_json()); });
}

// Any exception from clear is caught by guarded_void and only printed.
void tolmek_clear_quarantine(void) {
  guarded_void([] { global_quarantine().clear(); });
}

}  // extern "C"
