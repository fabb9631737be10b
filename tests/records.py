"""The statement file's record for the Python tests: one codec, checked
against the program's own layout (statement/Schema.h) by records_test.py.

    encode(number, name, grade, coefficient, accrued=0.0) -> bytes
    decode(record) -> Record
    decode_all(data) -> [Record, ...]
"""

import collections
import struct

RECORD_SIZE = 48
NAME_SIZE = 20

# Each field of the record: its offset and its struct format (little-endian).
# The bytes between the name and the grade have no meaning and are zeros.
FIELDS = {
    "Number": (0, "<i"),
    "NameLength": (4, "<B"),
    "Name": (5, f"{NAME_SIZE}s"),
    "Grade": (28, "<i"),
    "Coefficient": (32, "<d"),
    "Accrued": (40, "<d"),
}

Record = collections.namedtuple("Record", "number name grade coefficient accrued")


def encode(number, name, grade, coefficient, accrued=0.0):
    """One record; `name` is a str, stored in Windows-1251 (at most
    NAME_SIZE bytes)."""
    encoded = name.encode("cp1251")
    if len(encoded) > NAME_SIZE:
        raise ValueError(f"{name!r} is longer than {NAME_SIZE} bytes in Windows-1251")
    record = bytearray(RECORD_SIZE)
    values = {"Number": number, "NameLength": len(encoded), "Name": encoded, "Grade": grade,
              "Coefficient": coefficient, "Accrued": accrued}
    for field, (offset, form) in FIELDS.items():
        struct.pack_into(form, record, offset, values[field])
    return bytes(record)


def decode(record):
    if len(record) != RECORD_SIZE:
        raise ValueError(f"a record is {RECORD_SIZE} bytes, not {len(record)}")
    value = {field: struct.unpack_from(form, record, offset)[0] for field, (offset, form) in FIELDS.items()}
    name = value["Name"][: value["NameLength"]].decode("cp1251")
    return Record(value["Number"], name, value["Grade"], value["Coefficient"], value["Accrued"])


def decode_all(data):
    """The records of a whole statement file."""
    if len(data) % RECORD_SIZE:
        raise ValueError(f"{len(data)} bytes are not whole records of {RECORD_SIZE}")
    return [decode(data[i: i + RECORD_SIZE]) for i in range(0, len(data), RECORD_SIZE)]
