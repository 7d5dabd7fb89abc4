#pragma once

#include <cstddef>
#include <cstdint>

// What both ends of a YMODEM line agree on: the control bytes, the packet
// sizes and the CRC. Shared by the sender, the simulated boot loader, the
// fuzz targets and the tests.
namespace YmodemBytes {

enum ControlByte : uint8_t {
    None = 0x00, // no complete response available
    SOH = 0x01,  // starts a packet of 128 data bytes
    STX = 0x02,  // starts a packet of 1024 data bytes
    EOT = 0x04,
    ACK = 0x06,
    NAK = 0x15,
    CAN = 0x18,
    C = 0x43,    // the receiver asks for a packet with a CRC
    A = 0x41,    // the boot loader's cancel, as CAN
    a = 0x61,
};

constexpr uint32_t DataSize = 128;
constexpr uint32_t PacketSize = DataSize + 5;
constexpr uint32_t BigDataSize = 1024;
constexpr uint32_t BigPacketSize = BigDataSize + 5;
// The sender's cancel: this many CAN bytes in a row.
constexpr uint32_t CancelSize = 5;

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final
// XOR; computed bit by bit over the data area and sent high byte first.
constexpr uint16_t crc16(const uint8_t *data, size_t length)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc = uint16_t(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

inline uint16_t crc16(const char *data, size_t length)
{
    return crc16(reinterpret_cast<const uint8_t *>(data), length);
}

} // namespace YmodemBytes
