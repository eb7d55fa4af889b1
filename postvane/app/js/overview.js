// Overview: the service status and the traffic chart of a chosen period,
// drawn here as SVG.
'use strict';

(async () => {
    const session = await PV.start('overview', {adminOnly: true});
    if (!session)
        return;
    const SVG = 'http://www.w3.org/2000/svg';
    const SERIES = [
        {key: 'inbound', cls: 'series-in'},
        {key: 'outbound', cls: 'series-out'},
        {key: 'bounce', cls: 'series-bounce'},
    ];
    let scale = 24;

    function svg(tag, attrs, text) {
        const node = document.createElementNS(SVG, tag);
        for (const [k, v] of Object.entries(attrs || {}))
            node.setAttribute(k, String(v));
        if (text !== undefined)
            node.textContent = String(text);
        return node;
    }

    // The label of bucket i of n, counted back from now (the last bucket
    // is the current hour, day or month).
    function bucketLabel(i, n) {
        const back = n - 1 - i;
        const d = new Date();
        if (scale === 24) {
            d.setHours(d.getHours() - back);
            return String(d.getHours()).padStart(2, '0') + 'h';
        }
        if (scale === 6) {
            d.setDate(d.getDate() - 30 * back);
            return (d.getMonth() + 1) + '/' + String(d.getFullYear()).slice(2);
        }
        d.setDate(d.getDate() - back);
        return (d.getMonth() + 1) + '/' + d.getDate();
    }

    function drawChart(buckets, volume) {
        const box = PV.clear(document.getElementById('chart'));
        const legend = PV.clear(document.getElementById('legend'));
        const series = SERIES.filter(s => !volume || s.key !== 'bounce');
        const values = buckets.map(b => series.map(s => Number(b[s.key]) || 0));
        // Counts get whole steps on the axis: the top is a multiple of 4.
        const top0 = Math.max(0, ...values.flat());
        const max = volume ? Math.max(0.4, top0) : Math.max(4, Math.ceil(top0 / 4) * 4);
        const W = 720, H = 260, left = 56, bottom = 28, top = 12, right = 8;
        const plotW = W - left - right, plotH = H - top - bottom;
        const chart = svg('svg', {viewBox: `0 0 ${W} ${H}`, class: 'chart-svg', role: 'img', id: 'chart-svg'});
        // Grid and axis labels: four steps up to the largest value.
        for (let i = 0; i <= 4; ++i) {
            const y = top + plotH - (plotH * i) / 4;
            chart.append(svg('line', {x1: left, x2: W - right, y1: y, y2: y, class: 'grid'}));
            const v = (max * i) / 4;
            chart.append(svg('text', {x: left - 6, y: y + 4, class: 'axis', 'text-anchor': 'end'},
                volume ? v.toFixed(1) : Math.round(v)));
        }
        const n = buckets.length;
        const slot = plotW / Math.max(1, n);
        const barW = Math.max(1, (slot * 0.8) / series.length);
        values.forEach((row, i) => {
            row.forEach((v, j) => {
                const h = (plotH * v) / max;
                const bar = svg('rect', {
                    x: left + i * slot + slot * 0.1 + j * barW, y: top + plotH - h,
                    width: barW, height: h, class: 'bar ' + series[j].cls,
                });
                bar.append(svg('title', {}, `${PV.t('overview', series[j].key)}: ${v}`));
                chart.append(bar);
            });
            const every = Math.ceil(n / 12);
            if (i % every === 0)
                chart.append(svg('text', {x: left + i * slot + slot / 2, y: H - 8, class: 'axis', 'text-anchor': 'middle'},
                    bucketLabel(i, n)));
        });
        box.append(chart);
        for (const s of series)
            legend.append(PV.el('span', {className: 'legend-item ' + s.cls}, PV.t('overview', s.key)));
    }

    function showStatus(answer) {
        for (const key of ['smtp_enable', 'relay_enable', 'spam_enable', 'dnsbl_enable', 'grey_enable']) {
            const cell = document.getElementById('st-' + key);
            const on = answer[key] === true;
            cell.textContent = PV.t('common', on ? 'enabled' : 'disabled');
            cell.className = on ? 'on' : 'off';
        }
        document.getElementById('st-queue_status').textContent = String(answer.queue_status);
    }

    async function refresh() {
        const type = document.getElementById('chart-type').value;
        for (const b of document.querySelectorAll('#scales button'))
            b.classList.toggle('current', Number(b.dataset.scale) === scale);
        const warning = document.getElementById('homes-warning');
        warning.hidden = true;
        PV.message('', '');
        try {
            const answer = await PV.load('overview_load', {type: type, scale: scale});
            showStatus(answer);
            drawChart(Array.isArray(answer.statistic) ? answer.statistic : [], type !== '0');
        } catch (err) {
            PV.fail(err);
        }
        document.body.classList.add('loaded');
    }

    document.getElementById('chart-type').addEventListener('change', refresh);
    for (const b of document.querySelectorAll('#scales button')) {
        b.addEventListener('click', () => {
            scale = Number(b.dataset.scale);
            refresh();
        });
    }
    refresh();
})();
