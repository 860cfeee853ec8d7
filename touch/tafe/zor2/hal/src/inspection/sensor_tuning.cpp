// The sensor_tuning inspection job (placeholder record: the driver refuses a job
// without operations).
#include "inspection_jobs.h"

zor_inspection_item sensor_tuning = {};
