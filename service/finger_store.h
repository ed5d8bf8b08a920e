// The finger store as the service's calls use it: one header for all its
// layers. From the bottom: an owned descriptor (unique_fd.h), the store's
// log lines (log_budget.h, store_log.h), the trust rules (store_trust.h),
// the calls relative to an open folder (folder_ops.h), the trusted walk
// (store_dir.h), removal (store_removal.h), the finger files
// (finger_files.h), the atomic save (finger_save.h), the reset's records
// (reset_records.h) and the framework's user database (user_database.h).
#pragma once

#include "finger_files.h"
#include "finger_save.h"
#include "folder_ops.h"
#include "reset_records.h"
#include "store_dir.h"
#include "store_log.h"
#include "store_removal.h"
#include "store_trust.h"
#include "unique_fd.h"
#include "user_database.h"
