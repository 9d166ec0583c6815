"""Prints what python-docx reads from a Word document, as JSON."""
import json
import sys

import docx

document = docx.Document(sys.argv[1])
print(json.dumps({
    "title": document.core_properties.title,
    "paragraphs": [{"style": p.style.name, "text": p.text} for p in document.paragraphs],
    "sections": len(document.sections),
}, ensure_ascii=False))
