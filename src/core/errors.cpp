// The one table of error codes and their texts.
#include <cstdint>
#include <cstring>

#include "sivo/sivo.h"

struct ErrorText {
    int32_t code;
    const char *text;
};

// The table is static storage, so the returned texts stay valid for the program's life and callers
// may keep the pointers. It is searched linearly, so the codes need no order, and with a
// duplicated code the first entry wins.
static const ErrorText kErrorTexts[] = {
    {SIVO_OK, "No error."},
    {SIVO_ERR_INVALID_TOKEN_TYPE, "Invalid token type."},
    {SIVO_ERR_INVALID_PORT_TYPE, "Invalid port type."},
    {SIVO_ERR_INVALID_TOKEN, "Invalid token."},
    {SIVO_ERR_INVALID_RATE, "Invalid rate."},
    {SIVO_ERR_INVALID_PART, "Invalid partnum."},
    {SIVO_ERR_INVALID_PRIORITY, "Invalid priority."},
    {SIVO_ERR_INVALID_SIGNAL_TYPE, "Invalid signal type."},
    {SIVO_ERR_SIGNED_UNSIGNED, "Attempt to switch signal signed <-> unsigned."},
    {SIVO_ERR_INCOMPATIBLE_PORTS, "Attempt to connect incompatible ports."},
    {SIVO_ERR_INVALID_FLAG, "Invalid flag."},
    {SIVO_ERR_INVALID_DATA_TYPE, "Invalid data type."},
    {SIVO_ERR_NO_MEMORY, "Memory allocation failed."},
    {SIVO_ERR_TOO_MANY_TOKENS, "Too many tokens. Table size exceeded."},
    {SIVO_ERR_NOT_FOUND, "Named thing not found."},
    {SIVO_ERR_PORT_NOT_SETTABLE, "Port not settable."},
    {SIVO_ERR_OUTPUT_FILE, "Output file i/o error."},
    {SIVO_ERR_OUT_OF_RANGE, "Parameter out of range."},
    {SIVO_ERR_HOST_INIT, "Host initialization failed."},
    {SIVO_ERR_PORT_NOT_CONNECTED, "Port not connected."},
    {SIVO_ERR_BAD_CONNECTION, "Bad connection."},
    {SIVO_ERR_HOST_MUTEX, "Host mutex failed."},
    {SIVO_ERR_INTERNAL_1, "Internal error #1. Please notify support@sivo-audio.org."},
    {SIVO_ERR_DOUBLE_START, "Engine double started with different parameters."},
    {SIVO_ERR_UNIT_IN_CIRCUIT, "Unit in Circuit. Not independant."},
    {SIVO_ERR_RATE_MISMATCH, "Control versus Audio rate mismatch."},
    {SIVO_ERR_NOT_SUPPORTED, "Feature not supported by this object."},
    {SIVO_ERR_NOT_RUNNING, "Sivo or Arvel not currently running."},
    {SIVO_ERR_PORT_INDEX, "Port index out of range."},
    {SIVO_ERR_FIFO_FULL, "Front To Back FIFO Full."},
    {SIVO_ERR_F2B_FIFO, "Internal F2B FIFO error."},
    {SIVO_ERR_B2F_FIFO, "Internal B2F FIFO error."},
    {SIVO_ERR_UNIT_STARTED, "Unit already started. Can't be used in  circuit."},
    {SIVO_ERR_LINKED_LIST, "Internal linked list error."},
    {SIVO_ERR_CHANNELS_MISMATCH, "ChannelsPerFrame mismatch."},
    {SIVO_ERR_ENGINE_NOT_STARTED, "Synthesis Engine NOT started."},
    {SIVO_ERR_EMPTY_CIRCUIT, "Circuit cannot have zero subunits."},
    {SIVO_ERR_INVALID_CONTEXT, "SivoContext is invalid."},
    {SIVO_ERR_FOREIGN_OBJECT, "Object not part of SivoContext."},
    {SIVO_ERR_INVALID_DEVICE, "Invalid device ID."},
    {SIVO_ERR_UNIT_TWICE, "Unit in Circuit twice."},
    {SIVO_WARN_ALREADY_CONNECTED, "Port already connected."},
    {SIVO_WARN_NOT_CONNECTED, "Port not connected."},
};

// Returns the text of the first entry whose code matches, scanning the table in order. Any code
// not listed, positive values included, gets the fixed fallback text, so the result is never null.
const char *Sivo_ErrorCodeToText(int32_t code) {
    for (const ErrorText &entry : kErrorTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return "Warning - Error Code out of range.";
}

// Copies the text into the caller's buffer without a terminating zero and returns the number of
// bytes copied.
int32_t Sivo_ErrorCodeToTextJava(int32_t code, char *buffer, int32_t bufferLength) {
    // A null buffer or a length of 0 or 1 copies nothing and returns 0; with a length of 1, the
    // byte held back would leave no room for text.
    if (buffer == nullptr || bufferLength <= 1) {
        return 0;
    }
    const char *text = Sivo_ErrorCodeToText(code);
    int32_t length = static_cast<int32_t>(std::strlen(text));
    // One byte is held back. With bufferLength 10 and the 19-byte "Invalid token type.", only 9
    // bytes are copied and 9 is returned; byte 9 is left as it was, not set to zero.
    if (length > bufferLength - 1) {
        length = bufferLength - 1;
    }
    std::memcpy(buffer, text, static_cast<size_t>(length));
    return length;
}

// Returns a fixed number; it reads no context or other state.
int32_t Sivo_GetVersion(void) {
    return 144;
}
