# The plot of docs/performance.md, from the plot tables the two benchmark
# programs write. scripts/bench.sh calls it as
#   gnuplot -e "native='N.tsv'; wine='W.tsv'; output='OUT.png'" bench/plot.gp
# Columns: picture, payload bytes, seconds per call for GetPicture (file),
# the read pattern, the read pattern with one touch per page, the bulk read,
# GetPicture (memory) and memcpy into a fresh block; then the two ratios
# that have goals, and GetPicture (file) over the plain read pattern.

set terminal pngcairo noenhanced size 1500,1000 font "sans,10"
set output output
set datafile separator "\t"
# The first line names the columns.
set key autotitle columnhead
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set grid ytics
set xtics nomirror
set key below horizontal font ",9"

mbps(col) = column(2) / column(col) / 1e6
names = "GetPicture(file) read-pattern read-pattern+touch bulk-read GetPicture(memory) memcpy-to-fresh-block"

set multiplot layout 2,2 title "NELVO: decode speed against the reads it must make (warm page cache, median of 9 runs)"

set logscale y
set ylabel "payload MB/s"
set yrange [10:10000] # the same scale for both builds
do for [build in "native wine"] {
    file = build eq "native" ? native : wine
    set title (build eq "native" ? "native build (x86-64, POSIX stand-in)" : "32-bit NELVO.SPI under Wine")
    plot for [c=3:8] file using (mbps(c)):xtic(1) title word(names, c - 2)
}
unset logscale y

set ylabel "ratio"
set yrange [0:*]
set title "GetPicture from a file / the read pattern + one touch per page (goal <= 1.10)"
plot native using 9:xtic(1) title "native", \
     wine using 9 title "Wine", \
     native using 11 title "native, against the plain read pattern", \
     wine using 11 title "Wine, against the plain read pattern", \
     1.10 with lines dashtype 2 linewidth 2 linecolor "red" title "goal"
set title "GetPicture from memory / memcpy into a fresh block (goal <= 1.50)"
plot native using 10:xtic(1) title "native", \
     wine using 10 title "Wine", \
     1.50 with lines dashtype 2 linewidth 2 linecolor "red" title "goal"

unset multiplot
