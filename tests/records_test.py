#!/usr/bin/env python3
"""The Python tests' record codec (records.py) against the program's layout,
as the program prints it (RecordLayout.cpp), and a round trip through it.

    records_test.py RECORD_LAYOUT_PROGRAM
"""

import math
import os
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import records  # noqa: E402

PROGRAM = None


class Records(unittest.TestCase):
    def test_the_codec_has_the_programs_layout(self):
        lines = subprocess.run([PROGRAM], check=True, capture_output=True, text=True).stdout.split("\n")
        size, *fields = [line.split() for line in lines if line]
        self.assertEqual(size, ["size", str(records.RECORD_SIZE)])
        layout = {name: (int(offset), int(length)) for name, offset, length in fields}
        ours = {name: (offset, struct.calcsize(form)) for name, (offset, form) in records.FIELDS.items()}
        self.assertEqual(ours, layout)

    def test_round_trip(self):
        for case in [records.Record(number=1, name="Иванов И.И.", grade=12, coefficient=1.5),
                     records.Record(number=-7, coefficient=-0.25, accrued=math.inf),
                     records.Record(number=2**31 - 1, name="Я" * records.NAME_SIZE, grade=-2**31, coefficient=1e300,
                                    accrued=72000.0)]:
            with self.subTest(case=case):
                data = records.encode(**case._asdict())
                self.assertEqual(len(data), records.RECORD_SIZE)
                self.assertEqual(records.decode(data), case)
        self.assertEqual(records.decode_all(data * 3), [case] * 3)
        # Fields not named are 0, the name empty; a field the record lacks is an error.
        self.assertEqual(records.encode(), bytes(records.RECORD_SIZE))
        with self.assertRaises(TypeError):
            records.encode(number=1, unknown=2)
        with self.assertRaises(ValueError):
            records.encode(number=1, name="Я" * (records.NAME_SIZE + 1), grade=1, coefficient=1.0)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
