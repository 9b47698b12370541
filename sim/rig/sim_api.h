// SPDX-License-Identifier: MIT OR Apache-2.0
// What the rig's library exports: on Windows the classes that the test
// programs and the driver front ends share, with nothing of the runtimes it
// carries; on Linux every symbol of the library is visible already.
#pragma once

#if defined(_WIN32)
#if defined(LorvexSim_EXPORTS)
#define SIM_API __declspec(dllexport)
#else
#define SIM_API __declspec(dllimport)
#endif
#else
#define SIM_API
#endif
