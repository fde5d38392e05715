// The staging record and the staging of files live in iceberg/staging.
#pragma once

#include "iceberg/staging/staging.h"
