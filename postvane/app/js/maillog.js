// The mail log: pages of records, sorting by column, search, export as a
// file and clearing. Addresses and message ids come from outside mail:
// they are shown as text only.
'use strict';

(async () => {
    if (!await PV.start('maillog', {adminOnly: true}))
        return;
    const FIELDS = ['date', 'time', 'mail_from', 'mail_to', 'size', 'status', 'message_id'];
    const state = {start: 0, limit: 25, sort: 'date', dir: 'DESC', query: ''};
    const rows = document.getElementById('log-rows');
    const pager = document.getElementById('log-pager');

    // An empty log answers one placeholder row of empty texts.
    function realRows(answer) {
        const list = Array.isArray(answer.items) ? answer.items : (answer.items ? [answer.items] : []);
        return list.filter(r => r && typeof r === 'object' &&
            ['date', 'mail_from', 'mail_to', 'message_id'].some(k => typeof r[k] === 'string' && r[k] !== ''));
    }

    function showPager(total) {
        PV.clear(pager);
        const pages = Math.max(1, Math.ceil(total / state.limit));
        const page = Math.floor(state.start / state.limit) + 1;
        const prev = PV.el('button', {type: 'button', id: 'log-prev', disabled: page <= 1}, PV.t('common', 'prev'));
        const next = PV.el('button', {type: 'button', id: 'log-next', disabled: page >= pages}, PV.t('common', 'next'));
        prev.addEventListener('click', () => { state.start = Math.max(0, state.start - state.limit); refresh(); });
        next.addEventListener('click', () => { state.start += state.limit; refresh(); });
        pager.append(prev, PV.el('span', {id: 'log-page'},
            `${PV.t('common', 'page')} ${page} ${PV.t('common', 'of')} ${pages} (${PV.t('common', 'total')}: ${total})`), next);
        pager.dataset.total = String(total);
    }

    function showSort() {
        for (const th of document.querySelectorAll('#log-table th[data-sort]')) {
            const on = th.dataset.sort === state.sort || (state.sort === 'date' && th.dataset.sort === 'time');
            th.classList.toggle('sort-asc', on && state.dir === 'ASC');
            th.classList.toggle('sort-desc', on && state.dir !== 'ASC');
        }
        document.getElementById('log-export').href = PV.exportUrl('export_log', {sort: state.sort, dir: state.dir});
    }

    async function refresh() {
        showSort();
        await PV.run(async () => {
            const params = {start: state.start, limit: state.limit, sort: state.sort, dir: state.dir};
            const answer = state.query
                ? await PV.load('search_log', Object.assign({query: state.query}, params))
                : await PV.load('load_log', params);
            const list = realRows(answer);
            PV.clear(rows);
            if (list.length === 0)
                rows.append(PV.el('tr', {className: 'empty'}, PV.el('td', {colSpan: FIELDS.length}, PV.t('common', 'none'))));
            for (const r of list)
                rows.append(PV.el('tr', {}, ...FIELDS.map(f => PV.el('td', {className: 'col-' + f}, typeof r[f] === 'string' ? r[f] : ''))));
            const total = list.length === 0 && state.start === 0 ? 0 : Number(answer.total) || 0;
            showPager(total);
        });
        document.body.classList.add('loaded');
    }

    for (const th of document.querySelectorAll('#log-table th[data-sort]')) {
        th.addEventListener('click', () => {
            const key = th.dataset.sort === 'time' ? 'date' : th.dataset.sort;
            if (state.sort === key)
                state.dir = state.dir === 'ASC' ? 'DESC' : 'ASC';
            else {
                state.sort = key;
                state.dir = key === 'date' ? 'DESC' : 'ASC';
            }
            state.start = 0;
            refresh();
        });
    }
    const search = () => {
        state.query = document.getElementById('log-query').value.trim();
        state.start = 0;
        refresh();
    };
    document.getElementById('log-search').addEventListener('click', search);
    document.getElementById('log-query').addEventListener('keydown', e => {
        if (e.key === 'Enter')
            search();
    });
    document.getElementById('log-refresh').addEventListener('click', refresh);
    document.getElementById('log-limit').addEventListener('change', e => {
        state.limit = Number(e.target.value) || 25;
        state.start = 0;
        refresh();
    });
    document.getElementById('log-clear').addEventListener('click', () => PV.run(async () => {
        if (!confirm(PV.t('maillog', 'confirm_clear')))
            return;
        await PV.apply({action: 'clear_log'});
        state.start = 0;
        await refresh();
    }, PV.t('common', 'done')));

    state.limit = Number(document.getElementById('log-limit').value) || 25;
    refresh();
})();
