// Aliases: the searchable list with each alias's coloured member summary,
// and the editor with the member picker (users, groups, aliases) and the
// external addresses.
'use strict';

(async () => {
    if (!await PV.start('aliases', {adminOnly: true}))
        return;
    const ROLE_TYPE = {user: 0, localgrp: 1, alias: 2};
    const EXTADDR = 3;
    const list = {start: 0, limit: 25, query: ''};
    const editor = {org: '', role: 'user', start: 0, limit: 20, query: '', changes: new Map(), ext: []};
    let pickedAliases = () => [];

    // The summary names members separated by ", ", groups and aliases in
    // a coloured font element, every name with its markup characters as
    // character references. It is read here, never put into the page as
    // markup.
    const ENTITIES = {'&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'", '&#x27;': "'"};
    function decode(text) {
        return text.replace(/&(amp|lt|gt|quot|#39|#x27);/g, m => ENTITIES[m]);
    }
    function summaryNodes(summary) {
        const nodes = [];
        const parts = String(summary || '') === '' ? [] : String(summary).split(', ');
        parts.forEach((part, i) => {
            const m = /^<font color=#([0-9a-fA-F]{6})>([^<]*)<\/font>$/.exec(part);
            let cls = 'member-user';
            let name = part;
            if (m) {
                cls = m[1].toLowerCase() === '115ba6' ? 'member-group' : 'member-alias';
                name = m[2];
            }
            if (i > 0)
                nodes.push(document.createTextNode(', '));
            nodes.push(PV.el('span', {className: cls}, decode(name)));
        });
        return PV.el('span', {className: 'summary'}, ...nodes);
    }

    function pager(box, state, total, reload, prefix) {
        PV.clear(box);
        const pages = Math.max(1, Math.ceil(total / state.limit));
        const page = Math.floor(state.start / state.limit) + 1;
        const prev = PV.el('button', {type: 'button', id: prefix + '-prev', disabled: page <= 1}, PV.t('common', 'prev'));
        const next = PV.el('button', {type: 'button', id: prefix + '-next', disabled: page >= pages}, PV.t('common', 'next'));
        prev.addEventListener('click', () => { state.start = Math.max(0, state.start - state.limit); PV.run(reload); });
        next.addEventListener('click', () => { state.start += state.limit; PV.run(reload); });
        box.append(prev, PV.el('span', {}, `${PV.t('common', 'page')} ${page} ${PV.t('common', 'of')} ${pages} (${PV.t('common', 'total')}: ${total})`), next);
    }

    async function loadList() {
        const answer = await PV.load('alias_enum', {query: list.query, start: list.start, limit: list.limit});
        const entries = PV.items(answer, 'alias_name');
        pickedAliases = PV.checkRows(document.getElementById('alias-rows'), entries,
            a => [a.alias_name, summaryNodes(a.alias_member)]);
        pager(document.getElementById('alias-pager'), list, Number(answer.total) || 0, loadList, 'alias');
    }

    function statusNote(status) {
        const key = {2: 'status_expired', 3: 'status_bad_name', 4: 'status_bad_group'}[status];
        return key ? PV.el('span', {className: 'status-note'}, ' (' + PV.t('aliases', key) + ')') : null;
    }

    async function loadMembers() {
        for (const b of document.querySelectorAll('#role-tabs button'))
            b.classList.toggle('current', b.dataset.role === editor.role);
        const answer = await PV.load('alias_mem_enum', {
            actionop: editor.org ? 'edit' : 'new', aliasname: editor.org, rolefilter: editor.role,
            query: editor.query, start: editor.start, limit: editor.limit,
        });
        const type = ROLE_TYPE[editor.role];
        const tbody = PV.clear(document.getElementById('member-rows'));
        const entries = (Array.isArray(answer.items) ? answer.items : []).filter(c => c && typeof c.name === 'string');
        if (entries.length === 0)
            tbody.append(PV.el('tr', {className: 'empty'}, PV.el('td', {colSpan: 2}, PV.t('common', 'none'))));
        for (const c of entries) {
            const key = type + ':' + c.name;
            const change = editor.changes.get(key);
            const box = PV.el('input', {type: 'checkbox', checked: change ? change.is_join : c.is_join === true});
            box.dataset.name = c.name;
            box.addEventListener('change', () => {
                if (box.checked === (c.is_join === true))
                    editor.changes.delete(key);
                else
                    editor.changes.set(key, {name: c.name, type: type, is_join: box.checked});
            });
            const label = PV.el('label', {className: 'status-' + String(c.status)}, box, ' ', c.name, statusNote(c.status));
            tbody.append(PV.el('tr', {}, PV.el('td', {}, label)));
        }
        document.getElementById('joined-count').textContent =
            editor.org ? `${Number(answer.joined_num) || 0} ${PV.t('aliases', 'joined')}` : '';
        pager(document.getElementById('member-pager'), editor, Number(answer.total) || 0, loadMembers, 'member');
    }

    function splitAddresses(text) {
        return text.split(/[\n,]/).map(s => s.trim()).filter(s => s !== '');
    }

    async function openEditor(org) {
        editor.org = org;
        editor.role = 'user';
        editor.start = 0;
        editor.query = '';
        editor.changes = new Map();
        editor.ext = [];
        document.getElementById('member-query').value = '';
        document.getElementById('alias-name').value = org;
        document.getElementById('editor-title').textContent = PV.t('aliases', org ? 'edit_alias' : 'new_alias');
        if (org) {
            const answer = await PV.load('load_extaddr', {aliasname: org});
            editor.ext = splitAddresses(typeof answer.ext_addr === 'string' ? answer.ext_addr : '');
        }
        document.getElementById('ext-addr').value = editor.ext.join('\n');
        await loadMembers();
        document.getElementById('alias-list').hidden = true;
        document.getElementById('alias-editor').hidden = false;
    }

    function closeEditor() {
        document.getElementById('alias-editor').hidden = true;
        document.getElementById('alias-list').hidden = false;
    }

    async function saveAlias() {
        const name = document.getElementById('alias-name').value.trim();
        if (!name)
            throw new PV.RequestError(PV.t('common', 'empty_field'));
        const members = [...editor.changes.values()];
        const now = splitAddresses(document.getElementById('ext-addr').value);
        for (const a of now)
            if (!editor.ext.includes(a))
                members.push({name: a, type: EXTADDR, is_join: true});
        for (const a of editor.ext)
            if (!now.includes(a))
                members.push({name: a, type: EXTADDR, is_join: false});
        await PV.apply({action: 'apply_alias_info', aliasname: name, orgalias: editor.org, member: members});
        closeEditor();
        await loadList();
    }

    document.getElementById('new-alias').addEventListener('click', () => PV.run(() => openEditor('')));
    document.getElementById('edit-alias').addEventListener('click', () => PV.run(async () => {
        const picked = pickedAliases();
        if (picked.length !== 1)
            throw new PV.RequestError(PV.t('common', 'select_one'));
        await openEditor(picked[0].alias_name);
    }));
    document.getElementById('delete-aliases').addEventListener('click', () => PV.run(async () => {
        const picked = pickedAliases();
        if (picked.length === 0)
            throw new PV.RequestError(PV.t('common', 'select_one'));
        if (!confirm(PV.t('common', 'confirm_delete')))
            return;
        await PV.apply({action: 'alias_del', alias: picked.map(a => a.alias_name)});
        await loadList();
    }, PV.t('common', 'done')));
    const search = () => {
        list.query = document.getElementById('alias-query').value.trim();
        list.start = 0;
        PV.run(loadList);
    };
    document.getElementById('alias-search').addEventListener('click', search);
    document.getElementById('alias-query').addEventListener('keydown', e => { if (e.key === 'Enter') search(); });
    for (const b of document.querySelectorAll('#role-tabs button')) {
        b.addEventListener('click', () => {
            editor.role = b.dataset.role;
            editor.start = 0;
            PV.run(loadMembers);
        });
    }
    const memberSearch = () => {
        editor.query = document.getElementById('member-query').value.trim();
        editor.start = 0;
        PV.run(loadMembers);
    };
    document.getElementById('member-search').addEventListener('click', memberSearch);
    document.getElementById('member-query').addEventListener('keydown', e => { if (e.key === 'Enter') memberSearch(); });
    document.getElementById('save-alias').addEventListener('click', () => PV.run(saveAlias, PV.t('common', 'saved')));
    document.getElementById('cancel-alias').addEventListener('click', closeEditor);

    await PV.run(loadList);
    document.body.classList.add('loaded');
})();
