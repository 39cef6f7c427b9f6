// The live play's balance chart (a canvas).

import {byId} from './dom.js';
import {percent, money, spinsText, count} from './words.js';

// The balance after each recorded spin between the loss floor and the target, both fixed
// from the play's settings, with the starting balance, the goal and the floor as lines and
// the current balance marked; the exact chance from each spin's state as a second line on
// its own axis (0 to 100%, on the right), its title whole inside the canvas. The legend under
// the canvas names the two lines; the chance's entry shows once there is a chance line.
export function drawChart(points, settings) {
    var canvas = byId('balance_chart');
    var ratio = window.devicePixelRatio || 1;
    var w = Math.max(200, canvas.clientWidth || 600), h = Math.round(w < 480 ? w * 0.7 : w * 0.42);
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
    var ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, w, h);
    var start = settings.initial_balance, target = start + settings.goal, floor = start - settings.max_loss;
    var currency = settings.currency;
    var chances = points.filter(function (p) { return p.length > 2 && p[2] !== null; });
    var left = 64, right = chances.length ? 56 : 12, top = 12, bottom = 40;   // room for the chance's axis and its title
    byId('legend_chance').classList.toggle('hidden', !chances.length);
    var margin = (target - floor) * 0.06 || 1;
    var low = floor - margin, high = target + margin;   // fixed for the whole play
    var lastX = Math.max(10, points.length ? points[points.length - 1][0] : 0);
    function x(v) { return left + (w - left - right) * v / lastX; }
    function y(v) { return h - bottom - (h - top - bottom) * (v - low) / (high - low); }
    function yChance(c) { return h - bottom - (h - top - bottom) * c / 100; }
    ctx.font = '12px system-ui, sans-serif';
    ctx.lineWidth = 1;
    // the frame and the axis labels
    ctx.strokeStyle = '#8a8576';
    ctx.strokeRect(left, top, w - left - right, h - top - bottom);
    ctx.fillStyle = '#1d2421';
    ctx.textAlign = 'center';
    ctx.fillText('spin', left + (w - left - right) / 2, h - 6);
    ctx.fillText('0', x(0), h - bottom + 14);
    ctx.fillText(count(lastX), x(lastX) - 8, h - bottom + 14);
    ctx.save();
    ctx.translate(12, top + (h - top - bottom) / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.fillText('balance (' + currency + ')', 0, 0);
    ctx.restore();
    if (chances.length) {
        ctx.fillStyle = '#8a4b00';
        ctx.textAlign = 'left';
        [0, 50, 100].forEach(function (c) {
            ctx.fillText(c + '%', w - right + 4, yChance(c) + 4);
        });
        ctx.save();
        // turned a quarter clockwise, the glyphs stand right of the point: about 9 px short of the edge
        ctx.translate(w - 18, top + (h - top - bottom) / 2);
        ctx.rotate(Math.PI / 2);
        ctx.textAlign = 'center';
        ctx.fillText('chance (%)', 0, 0);
        ctx.restore();
    }
    // start, goal and loss floor, drawn over the lines of the play so that they stay whole
    // on whole device pixels: a line of one pixel's width that straddles two rows would blend with what is under it
    function crisp(v) {
        var d = Math.round(v * ratio);
        return (Math.round(ratio) % 2 === 1 ? d + 0.5 : d) / ratio;
    }
    function drawLevels() {
        ctx.lineWidth = 1;
        [[target, '#1f6f3f', 'goal'], [start, '#5c5c5c', 'start'], [floor, '#a4161a', 'floor']].forEach(function (l) {
            ctx.strokeStyle = l[1];
            ctx.setLineDash(l[2] === 'start' ? [4, 4] : [2, 3]);
            ctx.beginPath();
            ctx.moveTo(left, crisp(y(l[0])));
            ctx.lineTo(w - right, crisp(y(l[0])));
            ctx.stroke();
            ctx.fillStyle = l[1];
            ctx.textAlign = 'right';
            ctx.fillText(money(l[0]), left - 4, y(l[0]) + 4);
            ctx.textAlign = 'left';
            ctx.fillText(l[2], left + 4, y(l[0]) - 4);
        });
        ctx.setLineDash([]);
    }
    var summary = byId('chart_summary');
    summary.textContent = 'Balance chart: start ' + money(start) + ', goal ' + money(target) + ', loss floor ' +
        money(floor) + ' ' + currency + '; no spin yet.';
    if (points.length === 0) {
        drawLevels();
        return;
    }
    if (chances.length) {
        ctx.strokeStyle = '#b06a00';
        ctx.lineWidth = 1.25;
        ctx.beginPath();
        chances.forEach(function (p, i) {
            if (i === 0) {
                ctx.moveTo(x(p[0]), yChance(p[2]));
            } else {
                ctx.lineTo(x(p[0]), yChance(p[2]));
            }
        });
        ctx.stroke();
    }
    // the balance, inside the frame: a balance past the goal's margin runs along its edge
    function yIn(v) { return y(Math.min(high, Math.max(low, v))); }
    ctx.strokeStyle = '#1f4f7f';
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    points.forEach(function (p, i) {
        if (i === 0) {
            ctx.moveTo(x(p[0]), yIn(p[1]));
        } else {
            ctx.lineTo(x(p[0]), yIn(p[1]));
        }
    });
    ctx.stroke();
    drawLevels();
    var last = points[points.length - 1];
    ctx.fillStyle = '#1f4f7f';
    ctx.beginPath();
    ctx.arc(x(last[0]), yIn(last[1]), 4, 0, 2 * Math.PI);
    ctx.fill();
    var onRight = x(last[0]) > w / 2, below = yIn(last[1]) < top + 20;
    ctx.textAlign = onRight ? 'right' : 'left';
    ctx.fillText(money(last[1]), x(last[0]) + (onRight ? -8 : 8), yIn(last[1]) + (below ? 16 : -8));
    var lowest = Math.min.apply(null, points.map(function (p) { return p[1]; }));
    var highest = Math.max.apply(null, points.map(function (p) { return p[1]; }));
    var lastChance = chances.length ? chances[chances.length - 1][2] : null;
    summary.textContent = 'Balance chart: ' + money(last[1]) + ' ' + currency + ' after ' + spinsText(last[0]) +
        ' (lowest ' + money(lowest) + ', highest ' + money(highest) + '), between the loss floor ' + money(floor) +
        ' and the goal ' + money(target) + ', from ' + money(start) + '.' +
        (lastChance === null ? '' : ' The chance line (right axis) ends at ' + percent(lastChance) + '.');
}
