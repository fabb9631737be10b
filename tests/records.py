"""The statement file's record for the Python tests: one codec, checked
against the program's own layout (statement/Schema.h) by records_test.py.

    Record(number=1, name="A", grade=2, coefficient=1.5)  # the rest 0
    encode(**fields) -> bytes, the fields as Record takes them
    decode(record) -> Record
    decode_all(data) -> [Record, ...]

The fields are named, never placed: a new field is 0 wherever a test does
not name it, as an import stores a column its table does not have.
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

# A record's values, one a column of the tables and in their order: every
# field but the name's length, which the name gives.
_VALUES = [field for field in FIELDS if field != "NameLength"]
COLUMNS = tuple(field.lower() for field in _VALUES)
Record = collections.namedtuple("Record", COLUMNS,
                                defaults=["" if field == "Name" else 0 for field in _VALUES])


def encode(**fields):
    """One record of `fields` (Record's keywords); the name is a str, stored
    in Windows-1251 (at most NAME_SIZE bytes)."""
    values = Record(**fields)
    encoded = values.name.encode("cp1251")
    if len(encoded) > NAME_SIZE:
        raise ValueError(f"{values.name!r} is longer than {NAME_SIZE} bytes in Windows-1251")
    record = bytearray(RECORD_SIZE)
    packed = {field: getattr(values, field.lower()) for field in _VALUES}
    packed.update(NameLength=len(encoded), Name=encoded)
    for field, (offset, form) in FIELDS.items():
        struct.pack_into(form, record, offset, packed[field])
    return bytes(record)


def decode(record):
    if len(record) != RECORD_SIZE:
        raise ValueError(f"a record is {RECORD_SIZE} bytes, not {len(record)}")
    value = {field: struct.unpack_from(form, record, offset)[0] for field, (offset, form) in FIELDS.items()}
    value["Name"] = value["Name"][: value["NameLength"]].decode("cp1251")
    return Record(**{field.lower(): value[field] for field in _VALUES})


def decode_all(data):
    """The records of a whole statement file."""
    if len(data) % RECORD_SIZE:
        raise ValueError(f"{len(data)} bytes are not whole records of {RECORD_SIZE}")
    return [decode(data[i: i + RECORD_SIZE]) for i in range(0, len(data), RECORD_SIZE)]
