// The component's version: one definition for the version banner, the version reply, the failure
// version file and qvsdiag.
#pragma once

#define VELMO_VERSION "8.6.0.3755A"
