#!/usr/bin/python3
"""Checks that a file is well-formed XML with an <svg> root element.

Usage: check_svg.py FILE. Exits 0 when it is, 1 with the parser's message.
"""
import sys
import xml.etree.ElementTree as ET

try:
    root = ET.parse(sys.argv[1]).getroot()
except ET.ParseError as e:
    print(f"{sys.argv[1]}: {e}")
    sys.exit(1)
if root.tag != "{http://www.w3.org/2000/svg}svg":
    print(f"{sys.argv[1]}: root element is {root.tag}, not svg")
    sys.exit(1)
