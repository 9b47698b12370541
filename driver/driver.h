// SPDX-License-Identifier: MIT OR Apache-2.0
// The driver library's entry points, with C linkage: the seven names the
// Lorvex library binds by name from libTamselDll.so and libVantrelDll.so.
//
// A device index is a probe present on the USB bus: probes in RV mode first,
// then the others (boot loaders), each in bus order (bus number, then port
// path, then address); probes are the devices of vendor 0x1A86 with a
// product ID of probe_ids.h. Pipes 1 and 2 are the first and second bulk
// endpoint pairs, OUT n with IN n in ascending n, of the probe's first
// interface that has such a pair.
//
// No entry point throws; one that meets an exception fails with errno ENOMEM
// (out of memory) or EIO.
//
// On Windows the same source builds TamselDll.dll and VantrelDll.dll over
// libusb's WinUSB backend. There every failure also leaves its reason as the
// thread's last error (GetLastError), which is what the Lorvex library reads:
// ENODEV ERROR_DEVICE_NOT_CONNECTED, EACCES ERROR_ACCESS_DENIED, EBUSY
// ERROR_BUSY, ENXIO ERROR_NOT_SUPPORTED, ETIMEDOUT ERROR_SEM_TIMEOUT, EPIPE
// ERROR_GEN_FAILURE, EOVERFLOW ERROR_INSUFFICIENT_BUFFER, EINVAL
// ERROR_INVALID_PARAMETER, EBADF ERROR_INVALID_HANDLE, ENOMEM
// ERROR_NOT_ENOUGH_MEMORY, EINTR ERROR_OPERATION_ABORTED, EIO ERROR_IO_DEVICE.
// The entry points use the C calling convention (cdecl on 32-bit Windows),
// as the library's pointer types for them do, and are exported undecorated
// (driver.def).
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#define TAMSEL_API
#else
#define TAMSEL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opens and claims the probe at `index`. Returns a handle, or -1 with errno:
 *   ENODEV   no probe at that index, or it left the bus
 *   EACCES   no permission to open its device node
 *   EBUSY    its interface is held by another program or kernel driver
 *   ENXIO    it has no interface with a bulk pair, or that interface
 *            cannot be claimed
 *   EIO      any other failure */
TAMSEL_API intptr_t TamselOpenDevice(uint32_t index);

/* Releases and closes the probe at `index`; nothing when it is not open. */
TAMSEL_API void TamselCloseDevice(uint32_t index);

/* Time-outs in milliseconds, for every device: writes on pipe 1, reads on
 * pipe 1, writes on pipe 2, reads on pipe 2. 0 keeps the default of 1500.
 * `reserved` is ignored. Returns 1. */
TAMSEL_API int TamselSetTimeoutEx(uint32_t reserved, uint32_t pipe1_write, uint32_t pipe1_read,
                                  uint32_t pipe2_write, uint32_t pipe2_read);

/* Sends *length bytes on a pipe. Returns 1 when all were sent, 0 otherwise
 * (errno: ENODEV gone or not open, ETIMEDOUT, EPIPE stalled, EINVAL no such
 * pipe, EIO); *length becomes the number sent. A stalled endpoint's halt is
 * cleared before the call returns, so the next transfer may go through. */
TAMSEL_API int TamselWriteEndP(uint32_t index, uint32_t pipe, void* buffer, uint32_t* length);

/* Reads one reply of at most *length bytes from a pipe. Returns 1 with
 * *length set to the number received (a short reply is a success), 0
 * otherwise (errno as for writes; EOVERFLOW: the probe sent a packet larger
 * than its endpoint's packet size); on failure *length is the number that
 * arrived before it. A reply longer than the space gives its first *length
 * bytes and the rest of it is dropped, so the next read takes the next
 * reply. A reply that fills a space of whole packets carries no mark of its
 * end: what follows it (its rest, or the zero-length packet that ends it) is
 * dropped before the pipe's next write instead, and a read before then takes
 * it, as it takes the next of a stream of such replies. A space of 0 reads
 * nothing and succeeds. */
TAMSEL_API int TamselReadEndP(uint32_t index, uint32_t pipe, void* buffer, uint32_t* length);

/* The usbfs node of the probe at `index`, "/dev/bus/usb/BBB/DDD", or NULL when
 * there is none. The text stays valid until the next call for that index.
 * On Windows: a small file in the temporary folder that reads as the probe's
 * device descriptor, written by this call (driver.cpp says why); NULL also
 * when it cannot be written. The driver deletes its files when unloaded, and
 * those a process that ended without unloading it left behind when it starts.
 * Calls for rising indexes in quick succession (an enumeration) name the
 * probes of one listing of the bus, so that a probe that comes or goes
 * meanwhile is neither counted twice nor skipped. */
TAMSEL_API const char* TamselGetDeviceName(uint32_t index);

/* Reads the device descriptor (up to *length bytes, at most 18) from an open
 * usbfs node (on Windows: the HANDLE of the file TamselGetDeviceName named,
 * opened by CreateFileA). Returns 1 when that many bytes came, 0 otherwise;
 * *length becomes the number read. */
TAMSEL_API int TamselGetDeviceDescr(intptr_t file, void* buffer, uint32_t* length);

#ifdef __cplusplus
}
#endif
