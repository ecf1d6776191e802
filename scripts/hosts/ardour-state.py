#!/usr/bin/env python3
"""Prints what Grumlet's saved state in an Ardour session file holds: the "Extended" byte and the
SubOscLevel of oscillator 1 in the patch copy.
Usage: ardour-state.py SESSION.ardour"""
import base64
import re
import sys
import xml.etree.ElementTree as ET

for proc in ET.parse(sys.argv[1]).getroot().iter("Processor"):
    if proc.get("name") != "Grumlet":
        continue
    chunk = base64.b64decode(proc.find(".//chunk").text)
    text = chunk[272:].decode("latin-1") if chunk[264:268] == b"QBPT" else ""
    level = re.search(r"\[SubOsc\.1\][^\[]*?\nSubOscLevel=([^\n]*)", text)
    print("state extended byte", chunk[1])
    print("state Osc1 level", level.group(1) if level else "none")
