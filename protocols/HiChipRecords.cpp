#include "protocols/HiChipRecords.h"

#include <QtEndian>

namespace {

constexpr int kHeaderBytes = 16;
constexpr uint32_t kMaxRecordBytes = 4194304;
constexpr int kCompactAfter = 1048576;

} // namespace

void HiChip::RecordReader::append(const char *data, int size)
{
    buffer.append(data, size);
}

void HiChip::RecordReader::reset()
{
    buffer.clear();
    pos = 0;
}

bool HiChip::RecordReader::next(Record *out)
{
    while (buffer.size() - pos >= kHeaderBytes) {
        const char *record = buffer.constData() + pos;
        const QByteArray magic = QByteArray::fromRawData(record, 4);
        if (magic == "HXVS" || magic == "HXVT") {
            out->kind = magic == "HXVT" ? Record::Hevc : Record::H264;
            out->payload.clear();
            out->ts = 0;
            pos += kHeaderBytes;
            return true;
        }
        if (magic == "HXVF" || magic == "HXAF") {
            const uint32_t length = qFromLittleEndian<quint32>(record + 4);
            if (length > kMaxRecordBytes) {
                pos += 1;
                continue;
            }
            if (buffer.size() - pos < kHeaderBytes + int(length))
                break;
            out->kind = magic == "HXVF" ? Record::Video : Record::Audio;
            out->payload = QByteArray(record + kHeaderBytes, int(length));
            out->ts = qFromLittleEndian<quint32>(record + 8);
            pos += kHeaderBytes + int(length);
            return true;
        }
        const int following = buffer.indexOf("HX", pos + 1);
        if (following < 0) {
            pos = buffer.size() - 1; // its last byte may be the "H" of the next record
            break;
        }
        pos = following;
    }
    if (pos > kCompactAfter) {
        buffer.remove(0, pos);
        pos = 0;
    }
    return false;
}
