// SPDX-License-Identifier: MIT
#include "text/Escape.h"
#include "text/StrFmt.h"
#include "text/StrSplit.h"
#include "text/Usage.h"
#include "text/Utf8.h"

#include <QCommandLineParser>

#include <QtTest>

using Pieces = std::vector<std::string>;
// Test data columns travel as QVariant, so a type used in addColumn and QFETCH has to be
// registered here, at file scope, before the class uses it.
Q_DECLARE_METATYPE(Pieces)
Q_DECLARE_METATYPE(std::string)

class TestText : public QObject {
    Q_OBJECT
private slots:
    void format_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<std::string>("expected");
        // The first buffer holds 99 characters and the terminating zero.
        QTest::newRow("99 characters fit the first buffer") << 99 << std::string(99, '7');
        // 100 characters and the terminating zero take 101 bytes, one more than the first buffer
        // has.
        QTest::newRow("100 characters need the exact-size retry") << 100 << std::string(100, '7');
        QTest::newRow("long") << 5000 << std::string(5000, '7');
        QTest::newRow("empty") << 0 << std::string();
    }
    void format() {
        QFETCH(int, width);
        QFETCH(std::string, expected);
        // The text goes in as an argument, not as the format. The length is compared first, so a
        // wrong one shows as two plain numbers.
        const std::string text = StrFmt::Format("%s", expected.c_str());
        QCOMPARE(text.size(), size_t(width));
        QCOMPARE(text, expected);
    }

    void formatConversions() {
        QCOMPARE(StrFmt::Format("no conversions"), std::string("no conversions"));
        QCOMPARE(StrFmt::Format("Unknow reply code(%d)", 766),
                 std::string("Unknow reply code(766)"));
        // Zero padding and letter case both count: %04x turns 0x12 into 0012, %02X turns 0xa into
        // 0A, %06x turns 0xbeef into 00beef.
        QCOMPARE(StrFmt::Format("0x%04x %02X.%06x", 0x12, 0xa, 0xbeef),
                 std::string("0x0012 0A.00beef"));
        // Every attempt formats the same arguments, including the retry.
        const std::string longArg(150, 'a');
        // The result has 153 characters, too many for the first buffer. The 42 behind the long
        // string shows that the retry reads the second argument correctly too.
        QCOMPARE(StrFmt::Format("%s|%d", longArg.c_str(), 42), longArg + "|42");
    }

    void split_data() {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<std::string>("separator");
        QTest::addColumn<Pieces>("expected");
        // Cutting at each line break leaves "", "  one", "", "  two" and "". The three empty
        // pieces are dropped, while the spaces stay because only the separator is removed.
        QTest::newRow("leading, doubled and trailing separators vanish")
            << std::string("\n  one\n\n  two\n") << std::string("\n") << Pieces{"  one", "  two"};
        QTest::newRow("empty text") << std::string() << std::string("\n") << Pieces{};
        QTest::newRow("no separator in text")
            << std::string("abc") << std::string("\n") << Pieces{"abc"};
        // An empty separator would match at every position, so the text has to come back whole
        // rather than loop or fall apart into characters.
        QTest::newRow("empty separator") << std::string("abc") << std::string() << Pieces{"abc"};
        QTest::newRow("empty separator, empty text") << std::string() << std::string() << Pieces{};
        // Matched left to right without overlap: "aa" then the lone "a".
        QTest::newRow("aaa on aa") << std::string("aaa") << std::string("aa") << Pieces{"a"};
        // The separator counts only as a whole: in "b,, c" the first comma has no space behind it
        // and stays in the piece "b,".
        QTest::newRow("multi-byte separator")
            << std::string("a, b,, c") << std::string(", ") << Pieces{"a", "b,", "c"};
        QTest::newRow("only separators") << std::string("\n\n\n") << std::string("\n") << Pieces{};
    }
    void split() {
        QFETCH(std::string, text);
        QFETCH(std::string, separator);
        QFETCH(Pieces, expected);
        QCOMPARE(StrSplit::Split(text, separator), expected);
    }

    void utf8() {
        // The literal is broken before the "e" because a hex escape takes every hex digit that
        // follows: \x9Fe would be read as one number.
        QCOMPARE(ToUtf8(QString::fromUtf8("/tmp/Gr\xC3\xBC\xC3\x9F"
                                          "e")),
                 std::string("/tmp/Gr\xC3\xBC\xC3\x9F"
                             "e"));
        QCOMPARE(ToUtf8(QString(QChar(0x20AC))), std::string("\xE2\x82\xAC"));
        // A zero character inside the string is kept.
        QCOMPARE(ToUtf8(QString::fromUtf16(u"a\0b", 3)), std::string("a\0b", 3));
    }

    // Options as the user typed them, in both of Qt's modes for single dashes.
    void parserProblem_data() {
        QTest::addColumn<bool>("longWords"); // -word is --word, not -w -o -r -d
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("problem");
        QTest::newRow("--word") << false << QStringList{"--frob"} << "unknown option '--frob'";
        // The message names the option alone; the "=1" is cut off.
        QTest::newRow("--word=value")
            << false << QStringList{"--frob=1"} << "unknown option '--frob'";
        QTest::newRow("--word, -word read as long")
            << true << QStringList{"--frob"} << "unknown option '--frob'";
        // The dashes are repeated as typed, one here, although this mode reads the word as a long
        // option.
        QTest::newRow("-word read as long")
            << true << QStringList{"-frob"} << "unknown option '-frob'";
        QTest::newRow("-x") << false << QStringList{"-x"} << "unknown option '-x'";
        QTest::newRow("-x read as long") << true << QStringList{"-x"} << "unknown option '-x'";
        // Read as -v and -x. Since -v is known, the message picks out -x and also quotes the whole
        // argument in which it stands.
        QTest::newRow("-x among short options")
            << false << QStringList{"-vx"} << "unknown option '-x' in '-vx'";
        QTest::newRow("the first of two")
            << false << QStringList{"-v", "--frob", "--bogus"} << "unknown option '--frob'";
        QTest::newRow("after a known option's value")
            << false << QStringList{"--bundle", "x", "--frob"} << "unknown option '--frob'";
        // --bundle takes the next argument as its value whatever it looks like, so --frob is used
        // up and --bogus is the first unknown option.
        QTest::newRow("a value like an option is no option")
            << false << QStringList{"--bundle", "--frob", "--bogus"} << "unknown option '--bogus'";
        QTest::newRow("a value missing")
            << false << QStringList{"--bundle"} << "option '--bundle' needs a value";
        QTest::newRow("a value missing after a known option")
            << false << QStringList{"-v", "--bundle"} << "option '--bundle' needs a value";
        QTest::newRow("a value given to a switch")
            << false << QStringList{"--verbose=yes"} << "option '--verbose' takes no value";
    }
    void parserProblem() {
        QFETCH(bool, longWords);
        QFETCH(QStringList, args);
        QFETCH(QString, problem);
        QCommandLineParser parser;
        if (longWords)
            parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOption(QCommandLineOption(QStringList{"v", "verbose"}));
        // The value name "path" is what makes this option take a value; verbose has none and so is
        // a switch.
        parser.addOption(QCommandLineOption("bundle", "", "path"));
        // parse() takes the first entry for the program's name and skips it. ParserProblem gets
        // the same list, with that entry in it.
        args.prepend("program");
        QVERIFY(!parser.parse(args));
        QCOMPARE(ParserProblem(parser, args), problem);
    }
    void escaped_data() {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<std::string>("expected");
        QTest::newRow("plain and UTF-8 kept") << std::string("FW v01.03.01 \xc3\xa9\xe2\x86\x92")
                                              << std::string("FW v01.03.01 \xc3\xa9\xe2\x86\x92");
        // Line breaks become visible text, so one value cannot start a second line that reads like
        // an outcome of its own.
        QTest::newRow("a forged line")
            << std::string("x\r\noutcome: completed") << std::string("x\\r\\noutcome: completed");
        QTest::newRow("a title set by OSC")
            << std::string("\x1b]0;owned\x07") << std::string("\\x1b]0;owned\\x07");
        // The length 5 is needed: without it the string would end at the zero character, after
        // "a".
        QTest::newRow("NUL, tab and DEL")
            << std::string("a\0b\t\x7f", 5) << std::string("a\\x00b\\t\\x7f");
        // C2 9B is valid UTF-8 for the control character U+009B, so it is written as a code point,
        // not as two bytes. The literal is split to keep "31m" out of the hex escape.
        QTest::newRow("C1 CSI") << std::string("\xc2\x9b"
                                               "31m")
                                << std::string("\\u009b31m");
        // Bytes that form no valid character are escaped one by one: FF never occurs in UTF-8, C0
        // AF is an overlong slash, and E2 86 lacks its third byte.
        QTest::newRow("invalid UTF-8: stray, overlong, cut short")
            << std::string("\xff\xc0\xaf\xe2\x86") << std::string("\\xff\\xc0\\xaf\\xe2\\x86");
        QTest::newRow("surrogate") << std::string("\xed\xa0\x80") << std::string("\\xed\\xa0\\x80");
    }
    void escaped() {
        QFETCH(std::string, text);
        QFETCH(std::string, expected);
        QCOMPARE(Escaped(text), expected);
        // The QString overload is checked only for a left-over escape character: fromStdString has
        // already replaced invalid bytes, so those rows could not give the same text.
        QCOMPARE(Escaped(QString::fromStdString(text)).contains(QChar(0x1b)), false);
    }
};

// No application object is created; the parser test passes its arguments to parse() itself and
// needs none.
QTEST_APPLESS_MAIN(TestText)
#include "tst_text.moc"
