#!/usr/bin/env python3
"""Every relative link of README.md, HACKING.md and docs/ names a file of the
tree, and a link with a #fragment names a heading of that file (as GitHub
makes a heading's anchor).
    doc_links.py SOURCE_DIR"""
import pathlib
import re
import sys

LINK = re.compile(r'!?\[(?:[^\]`]|`[^`]*`)*\]\(([^)\s]+)\)')
OUTSIDE = ('http://', 'https://', 'mailto:', 'man:', 'file:')


def prose_lines(path):
    """The lines outside fenced and indented code blocks, without inline code."""
    fenced = False
    for number, line in enumerate(path.read_text(encoding='utf-8').split('\n'), 1):
        if line.lstrip().startswith('```'):
            fenced = not fenced
            continue
        if fenced or line.startswith('    ') and not line.lstrip().startswith(('-', '*', '[', '!')):
            continue
        yield number, re.sub(r'`[^`]*`', lambda code: '' if '](' in code.group(0) else code.group(0), line)


def anchor_of(heading):
    text = re.sub(r'[^\w\- ]', '', heading.strip().lower())
    return text.replace(' ', '-')


def anchors(path):
    found, seen = set(), {}
    for _, line in prose_lines(path):
        heading = re.match(r'#{1,6} (.*)', line)
        if not heading:
            continue
        anchor = anchor_of(heading.group(1))
        count = seen.get(anchor, 0)
        seen[anchor] = count + 1
        found.add(anchor if count == 0 else f'{anchor}-{count}')
    return found


def broken_links(root, path):
    lines = list(prose_lines(path))
    text = '\n'.join(line for _, line in lines)
    for link in LINK.finditer(text):
        target = link.group(1)
        if target.startswith(OUTSIDE):
            continue
        number = lines[text.count('\n', 0, link.start(1))][0]
        file_part, _, fragment = target.partition('#')
        linked = (path.parent / file_part).resolve() if file_part else path
        where = f'{path.relative_to(root)}:{number}: {target}'
        if not linked.exists():
            yield f'{where}: no such file'
        elif fragment and linked.suffix == '.md' and fragment not in anchors(linked):
            yield f'{where}: {linked.relative_to(root)} has no heading #{fragment}'


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    documents = [root / 'README.md', root / 'HACKING.md'] + sorted((root / 'docs').rglob('*.md'))
    missing = [str(d.relative_to(root)) for d in documents if not d.exists()]
    if missing:
        print('doc_links.py: missing: ' + ', '.join(missing), file=sys.stderr)
        return 1
    faults = [fault for document in documents for fault in broken_links(root, document)]
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
