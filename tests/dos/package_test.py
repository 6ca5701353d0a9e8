#!/usr/bin/env python3
"""The FreeDOS package as built (KESTO_PACKAGE names the zip, KESTO_COM the
program), and the converter that makes its plain-text guide."""
import io
import os
import re
import stat
import subprocess
import sys
import types
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dos_session import elf_symbol  # noqa: E402


def make_package_tool():
    path = os.path.join(ROOT, 'tools', 'make-package')
    module = types.ModuleType('make_package')
    module.__file__ = path
    with open(path, encoding='utf-8') as f:
        exec(compile(f.read(), path, 'exec'), module.__dict__)
    return module


make_package = make_package_tool()
guide_text = make_package.load_tool('guide-text')

SHORT = re.compile(r"^[A-Z0-9!#$%&'()@^_`{}~-]{1,8}(\.[A-Z0-9!#$%&'()@^_`{}~-]{1,3})?$")


def text(data):
    return data.decode('cp437').replace('\r\n', '\n')


class GuideText(unittest.TestCase):
    def convert(self, md, notes=None, names=()):
        return text(guide_text.convert(md, notes, 'Notes', names)).rstrip('\n').split('\n')

    def test_blocks(self):
        cases = [
            ('# Title\n\nSome `code` and **bold** text.',
             ['Title', '=====', '', 'Some code and bold text.']),
            ('## Part\n\ntext', ['Part', '----', '', 'text']),
            ('text\n\n### Sub part\n\nmore', ['text', '', 'Sub part', '~~~~~~~~', '', 'more']),
            ('- one\n- two words\n  go on', ['- one', '- two words go on']),
            ('1. first\n2. second', ['1. first', '2. second']),
            ('    copy A B\n    KESTO', ['  copy A B', '  KESTO']),
            ('| a | bb |\n|---|---|\n| 1 | 2 |', ['a  bb', '-  --', '1  2']),
            ('[the notes](dos.md) and [site](https://example.org)',
             ["the notes (KESTO\\DOCS\\DOS.MD in SOURCES.ZIP) and site (https://example.org)"]),
            ('a \u2014 b \u2019c\u2019', ["a - b 'c'"]),
            ('![a screen](shots/a.png) and [notes](../README.md)',
             ['(picture: a screen) and notes (KESTO\\README.MD in SOURCES.ZIP)']),
        ]
        for md, want in cases:
            with self.subTest(md=md):
                self.assertEqual(self.convert(md), want)

    def test_words_wrap_at_78_and_code_stays_whole(self):
        md = ' '.join(['word'] * 30) + ' `COMMAND /C` ' + ' '.join(['x'] * 40)
        lines = self.convert(md)
        self.assertTrue(all(len(l) <= 78 for l in lines), lines)
        self.assertTrue(any('COMMAND /C' in l for l in lines), lines)
        self.assertEqual(' '.join(lines).split(), md.replace('`', '').split())
        # A span wider than the page breaks at its blanks after all.
        span = ' '.join(['long'] * 25)
        lines = self.convert('x `%s` y' % span)
        self.assertTrue(all(len(l) <= 78 for l in lines), lines)
        self.assertEqual(' '.join(lines), 'x %s y' % span)

    def test_wide_table_as_blocks(self):
        md = '| key | what it does |\n|---|---|\n| Tab | ' + 'completes the name ' * 6 + '|'
        lines = self.convert(md)
        self.assertEqual(lines[0], 'Tab')
        self.assertTrue(all(l.startswith('    ') and len(l) <= 78 for l in lines[1:]), lines)

    def test_notes_appended_and_linked(self):
        notes = '# DOS\n\n## Swapping\n\n### How\n\nset it\n\n### Costs\n\nfigures\n\n## Other\n\nno'
        lines = self.convert('See [what goes wrong](dos.md#swapping).', notes, ['How'])
        self.assertEqual(lines[0], 'See what goes wrong (below).')
        self.assertIn('Notes', lines)
        self.assertIn('set it', lines)
        self.assertNotIn('figures', lines)
        self.assertNotIn('no', lines)

    def test_refuses_what_it_cannot_show(self):
        for md in ('    ' + 'x' * 77, 'a \u4e2d b'):
            with self.subTest(md=md[:20]):
                with self.assertRaises(guide_text.Error):
                    guide_text.convert(md)

    def test_crlf_only(self):
        data = guide_text.convert('# T\n\npara one\n\npara two\n')
        self.assertNotIn(b'\n', data.replace(b'\r\n', b''))
        self.assertNotIn(b'\r', data.replace(b'\r\n', b''))


class ShortNames(unittest.TestCase):
    def test_folder_names(self):
        names = ['README.TXT', 'readme.txt', 'complete_cursor.scn', 'complete_names.scn',
                 'CMakeLists.txt', 'run', 'Release Notes.txt', '.gitignore', 'a.tar.gz']
        short = make_package.short_names(names)
        self.assertEqual(short['README.TXT'], 'README.TXT')
        self.assertEqual(short['readme.txt'], 'README~1.TXT')
        self.assertEqual(short['complete_cursor.scn'], 'COMPLE~1.SCN')
        self.assertEqual(short['complete_names.scn'], 'COMPLE~2.SCN')
        self.assertEqual(short['CMakeLists.txt'], 'CMAKELIS.TXT')
        self.assertEqual(short['run'], 'RUN')
        self.assertEqual(short['Release Notes.txt'], 'RELEASE_.TXT')
        self.assertEqual(short['.gitignore'], '_GITIGNO')
        self.assertEqual(short['a.tar.gz'], 'A_TAR.GZ')
        self.assertEqual(len(set(short.values())), len(names))
        self.assertTrue(all(SHORT.match(s) for s in short.values()), short)


@unittest.skipUnless(os.environ.get('KESTO_PACKAGE'), 'KESTO_PACKAGE names no package')
class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.zip = zipfile.ZipFile(os.environ['KESTO_PACKAGE'])
        cls.sources = zipfile.ZipFile(io.BytesIO(cls.zip.read('SOURCE/KESTO/SOURCES.ZIP')))
        cls.guide_md = open(os.path.join(ROOT, 'docs', 'guide.md'), encoding='utf-8').read()

    def test_layout(self):
        self.assertEqual(sorted(self.zip.namelist()), sorted([
            'APPINFO/KESTO.LSM', 'BIN/KESTO.COM', 'DOC/KESTO/GUIDE.TXT', 'DOC/KESTO/LICENSE.TXT',
            'DOC/KESTO/KESTO.ALS', 'DOC/KESTO/KESTO.COL', 'SOURCE/KESTO/SOURCES.ZIP']))
        com = os.environ.get('KESTO_COM')
        if com:
            self.assertEqual(self.zip.read('BIN/KESTO.COM'), open(com, 'rb').read())
        for info in self.zip.infolist():
            self.assertEqual(info.external_attr >> 16, stat.S_IFREG | 0o644, info.filename)

    def test_dos_texts(self):
        for name in ('APPINFO/KESTO.LSM', 'DOC/KESTO/GUIDE.TXT', 'DOC/KESTO/LICENSE.TXT',
                     'DOC/KESTO/KESTO.ALS', 'DOC/KESTO/KESTO.COL'):
            with self.subTest(name=name):
                data = self.zip.read(name)
                rest = data.replace(b'\r\n', b'')
                self.assertNotIn(b'\n', rest)
                self.assertNotIn(b'\r', rest)
                self.assertTrue(data.endswith(b'\r\n'))
                lines = text(data).split('\n')
                wide = [l for l in lines if len(l) > 80]
                self.assertEqual(wide, [])

    def test_guide(self):
        guide = text(self.zip.read('DOC/KESTO/GUIDE.TXT'))
        for leftover in ('](', '`', '|---', '**', 'dos.md (below)'):
            self.assertEqual([l for l in guide.split('\n') if leftover in l], [], leftover)
        # What the guide refers to for DOS ships in it.
        for part in ('DOS notes: swapping', 'How it is set', 'When something goes wrong',
                     'KESTO /?', 'Troubleshooting', 'Runtime error'):
            self.assertIn(part, guide)

    def test_licence_named_and_shipped(self):
        lsm = text(self.zip.read('APPINFO/KESTO.LSM')).split('\n')
        self.assertEqual(lsm[0], 'Begin3')
        self.assertIn('End', lsm)
        policy = [l for l in lsm if l.startswith('Copying-policy: ')]
        self.assertEqual(len(policy), 1)
        self.assertIn('MIT', policy[0])
        self.assertIn('DOC\\KESTO\\LICENSE.TXT', policy[0])
        licence = open(os.path.join(ROOT, 'LICENSE'), encoding='utf-8').read()
        self.assertEqual(text(self.zip.read('DOC/KESTO/LICENSE.TXT')), licence)

    def test_samples_are_the_guides(self):
        for name, heading in make_package.SAMPLES:
            with self.subTest(name=name):
                sample = text(self.zip.read(name))
                self.assertEqual(sample, make_package.sample(self.guide_md, heading))
                self.assertTrue(all('=' in l or l.startswith('#') for l in sample.split('\n') if l))

    def test_sources_unpack_on_dos(self):
        names = self.sources.namelist()
        folded = [n.upper() for n in names]
        self.assertEqual(len(set(folded)), len(folded))
        for n in names:
            parts = n.split('/')
            self.assertTrue(all(SHORT.match(p) for p in parts), n)
            # No file stands where another entry needs a folder.
            self.assertFalse(any('/'.join(parts[:i]) in folded for i in range(1, len(parts))), n)
        for info in self.sources.infolist():
            self.assertIn(info.external_attr >> 16, (stat.S_IFREG | 0o644, stat.S_IFREG | 0o755), info.filename)
        listing = text(self.sources.read('KESTO/FILES.TXT')).split('\n')
        pairs = {m.group(2): m.group(1) for m in (re.match(r'(\S+)\s+(.*)', l) for l in listing[2:] if l)}
        self.assertEqual(len(pairs), len(names) - 1)
        self.assertEqual(pairs.get('CMakeLists.txt'), 'KESTO\\CMAKELIS.TXT')
        self.assertEqual(self.sources.read('KESTO/CMAKELIS.TXT'),
                         open(os.path.join(ROOT, 'CMakeLists.txt'), 'rb').read())
        run_tests = self.sources.getinfo(pairs['run-tests'].replace('\\', '/'))
        self.assertEqual(run_tests.external_attr >> 16, stat.S_IFREG | 0o755)
        try:
            tracked = subprocess.run(['git', '-C', ROOT, 'ls-files'], capture_output=True, text=True,
                                     check=True).stdout.split('\n')
        except (OSError, subprocess.CalledProcessError):
            tracked = []
        for f in tracked:
            if f and os.path.isfile(os.path.join(ROOT, f)):
                self.assertIn(f, pairs)
        # FILES.TXT gives every file back its place, bytes unchanged.
        for f, short in pairs.items():
            with open(os.path.join(ROOT, f), 'rb') as original:
                self.assertEqual(self.sources.read(short.replace('\\', '/')), original.read(),
                                 '%s: changed since the package was made? (build again)' % f)


@unittest.skipUnless(os.environ.get('KESTO_COM_ELF'), 'KESTO_COM_ELF names no linked program')
class DocumentFigures(unittest.TestCase):
    """The sizes of the resident part that the documents state, against
    the program as linked (the image's size changes with every change of
    code, so the documents give it only roughly)."""

    def test_resident_part(self):
        elf = os.environ['KESTO_COM_ELF']
        resident = elf_symbol(elf, '__resident_end')
        stack = elf_symbol(elf, 'RESIDENT_STACK')

        def said(path):
            with open(os.path.join(ROOT, path), encoding='utf-8') as f:
                return ' '.join(f.read().split())
        dos, guide = said('docs/dos.md'), said('docs/guide.md')
        for where, text, phrase in [
            ('docs/dos.md', dos, '%d bytes of code and data and a stack of %d bytes, %s bytes in all'
             % (resident - 256 - stack, stack, format(resident, ','))),
            ('docs/guide.md', guide, 'a small resident part (%s bytes with its PSP)' % format(resident, ',')),
        ]:
            with self.subTest(where=where, phrase=phrase):
                self.assertTrue(phrase in text, '%s does not say: %s' % (where, phrase))


if __name__ == '__main__':
    unittest.main()
