# SPDX-License-Identifier: Apache-2.0
# Time per operation against users, log-log, with each operation's floor.
# gnuplot -e "data='plot.dat'; out='benchmarks.png'" bench/plot.gp
# The data has one block per operation (users, median ms, floor ms), in the
# order below.
set terminal pngcairo size 1100,720 font "sans,11"
set output out
set logscale xy
set xlabel "users on the controller"
set ylabel "time per call (ms, median)"
set title "libsnmpusers: time per operation (solid) and its floor (dashed: read each file once, one durable replace of each file changed)"
set title font "sans,10"
set grid xtics ytics mxtics mytics lc rgb "#dddddd"
set key outside right top box opaque
set xrange [10:16000]
set yrange [0.001:20000]
set samples 200
set format y "%g"
set xtics ("16" 16, "64" 64, "1,000" 1000, "10,000" 10000)
set xtics add ("250" 250, "4,000" 4000)

names = "SNMPAddUser,~new SNMPAddUser,~re-add SNMPAddUser,~no~password SNMPDelUser SNMPGetUser InitBackupConf ModUserSnmpdConf"
colors = "#d62728 #ff7f0e #bcbd22 #9467bd #1f77b4 #2ca02c #17becf"
name(i) = system(sprintf("echo '%s' | cut -d' ' -f%d | tr '~' ' '", names, i))

# Reference slopes from 1,000 users up: time proportional to users, and to
# users squared.
linear(x) = x >= 1000 ? 2.0 * x / 1000 : NaN
quadratic(x) = x >= 1000 ? 60.0 * (x / 1000) ** 2 : NaN

plot for [i=1:7] data index (i-1) using 1:2 with linespoints lw 2 pt 7 ps 0.8 lc rgb word(colors, i) title name(i), \
     for [i=1:7] data index (i-1) using 1:3 with lines dt 2 lw 1.5 lc rgb word(colors, i) notitle, \
     NaN with lines dt 2 lw 1.5 lc rgb "#555555" title "its floor", \
     linear(x) with lines dt 3 lw 1 lc rgb "#999999" title "∝ users", \
     quadratic(x) with lines dt 4 lw 1 lc rgb "#bbbbbb" title "∝ users²"
