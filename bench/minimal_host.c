/* The least a native-messaging host can do: read one frame, write one reply.
 * Built twice; with QSE_TOUCH_LIBS it also links and initialises libxml2 and
 * libcrypto, so that their share of the start-up cost can be told apart. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifdef QSE_TOUCH_LIBS
#include <libxml/parser.h>
#include <openssl/crypto.h>
#endif

static int read_fully(int fd, char* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = read(fd, buffer + done, length - done);
        if (n <= 0) return -1;
        done += (size_t)n;
    }
    return 0;
}

int main(void) {
#ifdef QSE_TOUCH_LIBS
    xmlInitParser();
    OPENSSL_init_crypto(0, NULL);
#endif
    unsigned char header[4];
    if (read_fully(0, (char*)header, 4) != 0) return 0;
    uint32_t length =
        (uint32_t)header[0] | ((uint32_t)header[1] << 8) | ((uint32_t)header[2] << 16) | ((uint32_t)header[3] << 24);
    if (length > 1024 * 1024) return 0;
    char* message = malloc(length + 1);
    if (!message || read_fully(0, message, length) != 0) return 0;
    message[length] = '\0';
    const char* reply = strstr(message, "app-version")
                            ? "{\"sender\":\"chrome_native_extension\", \"taskid\":\"\", \"response\":\"app-version\", "
                              "\"result\":\"1.0.0\", \"tabid\":\"3\"}"
                            : "{\"sender\":\"chrome_native_extension\", \"taskid\":\"\", \"response\":\"error\", "
                              "\"result\":\"unknown request\", \"tabid\":\"3\"}";
    uint32_t n = (uint32_t)strlen(reply);
    unsigned char frame[4] = {(unsigned char)n, (unsigned char)(n >> 8), (unsigned char)(n >> 16),
                              (unsigned char)(n >> 24)};
    if (write(1, frame, 4) != 4 || write(1, reply, n) != (ssize_t)n) return 1;
    free(message);
    return 0;
}
