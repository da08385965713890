// The run panel's figures from the run's position and the time: bytes done
// of the total, the file at work, a speed over the last seconds, and a time
// left that counts down in steps instead of jumping.
#include <QTest>

#include <string>
#include <vector>

#include "run_gauge.h"

using namespace harvelin;

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

class RunGaugeTest : public QObject {
    Q_OBJECT
  private slots:
    void sizes_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(1023) << "1023 バイト";
        QTest::newRow("KB") << qint64(1536) << "1.5 KB";
        QTest::newRow("MB") << qint64(11 * kMiB) << "11.0 MB";
        QTest::newRow("GB") << qint64(6 * 1024 * kMiB) << "6.00 GB";
    }
    void sizes() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(Q(SizeText(bytes)), text);
    }

    // The position counts the finished files whole and the next one up to its size.
    void position() {
        RunGauge gauge;
        gauge.Start({3 * kMiB, 8 * kMiB, 100}, 0);
        QCOMPARE(gauge.current(), 0);
        QCOMPARE(Q(gauge.BytesText()), QStringLiteral("0 バイト / 11.0 MB (0%)"));
        gauge.Sample(1, 2 * kMiB, 100);
        QCOMPARE(gauge.current(), 1);
        QCOMPARE(gauge.done(), 5 * kMiB);
        QCOMPARE(Q(gauge.BytesText()), QStringLiteral("5.0 MB / 11.0 MB (45%)"));
        gauge.Sample(1, 20 * kMiB, 200);  // a file grown since it was listed
        QCOMPARE(gauge.done(), 11 * kMiB);
        gauge.Sample(3, 0, 300);
        QCOMPARE(gauge.current(), -1);
        QCOMPARE(gauge.done(), gauge.total());
    }

    // Nothing is promised before a second is measured; then the speed is
    // that of the last five seconds and the time left follows it.
    void speedAndTimeLeft() {
        RunGauge gauge;
        gauge.Start({1000 * kMiB}, 0);
        gauge.Sample(0, 5 * kMiB, 500);
        QCOMPARE(Q(gauge.SpeedText()), QString());
        QCOMPARE(Q(gauge.LeftText()), QStringLiteral("残り 計算中"));
        gauge.Sample(0, 10 * kMiB, 1000);
        QCOMPARE(Q(gauge.SpeedText()), QStringLiteral("10.0 MB/秒"));
        QCOMPARE(Q(gauge.LeftText()), QStringLiteral("残り 約 1 分 40 秒"));
        // A burst long ago no longer counts: 20 MiB/s for the last five seconds.
        for (int64_t t = 1250; t <= 8000; t += 250)
            gauge.Sample(0, 10 * kMiB + (t - 1000) * 20 * kMiB / 1000, t);
        QCOMPARE(Q(gauge.SpeedText()), QStringLiteral("20.0 MB/秒"));
        QVERIFY(gauge.secondsLeft() > 0);
    }

    // At a steady speed with some noise, the time left never goes up and
    // moves in whole steps.
    void timeLeftIsSteady() {
        RunGauge gauge;
        const int64_t total = 600 * kMiB;
        gauge.Start({total}, 0);
        int64_t last = -1;
        int changes = 0;
        int64_t done = 0;
        for (int64_t t = 250; done < total; t += 250) {
            // 10 MiB/s give or take a fifth, a quarter second at a time.
            done = std::min(total - 1, done + (t % 1000 == 0 ? 3 : 2) * kMiB + kMiB / 2);
            gauge.Sample(0, done, t);
            const int64_t left = gauge.secondsLeft();
            if (left < 0)
                continue;
            QVERIFY2(left % 5 == 0, qPrintable(QString::number(left)));
            if (last >= 0) {
                QVERIFY2(left <= last,
                         qPrintable(QStringLiteral("%1 after %2").arg(left).arg(last)));
                changes += left != last;
            }
            last = left;
            if (done == total - 1)
                break;
        }
        // About one change per step of the count-down, not one per sample.
        QVERIFY2(changes < 30, qPrintable(QString::number(changes)));
    }

    void timeLeftTexts_data() {
        QTest::addColumn<qint64>("leftBytes");  // at 1 MiB/s
        QTest::addColumn<QString>("text");
        QTest::newRow("seconds") << qint64(12 * kMiB) << "残り 約 15 秒";
        QTest::newRow("minutes") << qint64(125 * kMiB) << "残り 約 2 分 10 秒";
        QTest::newRow("whole minutes") << qint64(3000 * kMiB) << "残り 約 50 分";
        QTest::newRow("hours") << qint64(4000 * kMiB) << "残り 約 1 時間 7 分";
    }
    void timeLeftTexts() {
        QFETCH(qint64, leftBytes);
        QFETCH(QString, text);
        RunGauge gauge;
        gauge.Start({leftBytes + 2 * kMiB}, 0);
        gauge.Sample(0, kMiB, 1000);
        gauge.Sample(0, 2 * kMiB, 2000);
        QCOMPARE(Q(gauge.LeftText()), text);
    }
};

QTEST_MAIN(RunGaugeTest)
#include "run_gauge_test.moc"
