#ifndef QSE_SCAN_ACCESSORY_H
#define QSE_SCAN_ACCESSORY_H
/* The scan accessory: a loadable module, named by the ScanAccessory setting,
 * that scans a document for the attachment task and hands it back as PDF.
 *
 * Plain C, so that an accessory can be built with any toolchain. The module
 * exports one function, qse_scan_accessory, which the program calls with the
 * interface version it speaks; the module answers with its table (whose
 * version is the one asked for) or with null when it does not speak that
 * version. The table stays valid while the module is loaded.
 *
 * Version 2 lists the devices, so that the user can choose one before any
 * scan, and scans the chosen one. Its table begins with the members of
 * version 1, so a module of version 2 can answer a caller of version 1 with
 * the same members; the program asks for version 2 first, then for 1. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QSE_SCAN_ACCESSORY_VERSION 2
#define QSE_SCAN_ACCESSORY_VERSION_1 1
#define QSE_SCAN_ACCESSORY_ENTRY "qse_scan_accessory"

/* Result codes of a scan. Any other value ends the task with that value as
 * its status. */
#define QSE_SCAN_OK 0
#define QSE_SCAN_CANCELLED 1
#define QSE_SCAN_FAILED 2

/* A device the accessory can scan with. */
struct qse_scan_device {
    const char* name;  /* what scan_device takes; not shown to the user */
    const char* label; /* for the user, e.g. the maker and model (UTF-8) */
};

struct qse_scan_accessory_table {
    int version;
    /* Version 1. Scans one document at the resolution from a device of the
     * accessory's own choice. Returns 0 when the call itself worked,
     * anything else when it failed (the task then fails). On a working call
     * *result holds the scan's result code; with QSE_SCAN_OK *pdf points to
     * *size bytes of PDF that the accessory allocated and that the program
     * gives back through free_pdf. */
    int (*scan)(int32_t dpi, unsigned char** pdf, uint32_t* size, int32_t* result);
    void (*free_pdf)(unsigned char* pdf);
    /* Sets the language of the accessory's own windows: "cz", "en" or "sk".
     * Returns 0 when the call worked. */
    int (*set_language)(const char* code);

    /* Version 2. Lists the devices without touching any of them: *devices
     * points to *count entries that the accessory allocated and that the
     * program gives back through free_devices (null with a count of 0 when
     * there is none). Returns 0 when the call worked. */
    int (*list_devices)(struct qse_scan_device** devices, uint32_t* count);
    void (*free_devices)(struct qse_scan_device* devices);
    /* As scan, from the device of that name (one that list_devices gave). */
    int (*scan_device)(const char* device, int32_t dpi, unsigned char** pdf, uint32_t* size, int32_t* result);
};

typedef const struct qse_scan_accessory_table* (*qse_scan_accessory_entry)(int version);

#ifdef __cplusplus
}
#endif

#endif
