// Spam filter: the three switches, the DNS block lists and the white list.
'use strict';

(async () => {
    if (!await PV.start('spam', {adminOnly: true}))
        return;
    const form = document.getElementById('spam-form');
    const SWITCHES = ['spam_enable', 'dnsb_enable', 'white_list_enable'];
    let pickedDnsb = () => [];
    let pickedWhite = () => [];

    function need(id) {
        const value = document.getElementById(id).value.trim();
        if (!value)
            throw new PV.RequestError(PV.t('common', 'empty_field'));
        return value;
    }
    function one(picked) {
        if (picked.length !== 1)
            throw new PV.RequestError(PV.t('common', 'select_one'));
        return picked[0];
    }
    function some(picked) {
        if (picked.length === 0)
            throw new PV.RequestError(PV.t('common', 'select_one'));
        return picked;
    }

    async function loadSwitches() {
        const answer = await PV.load('load_spam');
        for (const name of SWITCHES)
            form[name].checked = answer[name] === true;
    }
    async function loadDnsb() {
        const answer = await PV.load('enum_dnsb');
        pickedDnsb = PV.checkRows(document.getElementById('dnsb-rows'), PV.items(answer, 'server'),
            e => [e.server, String(e.type)]);
    }
    async function loadWhite() {
        const answer = await PV.load('enum_white_list');
        pickedWhite = PV.checkRows(document.getElementById('white-rows'), PV.items(answer, 'server'), e => [e.server]);
    }

    form.addEventListener('submit', event => {
        event.preventDefault();
        const request = {action: 'save_spam'};
        for (const name of SWITCHES)
            request[name] = form[name].checked;
        PV.run(() => PV.apply(request), PV.t('common', 'saved'));
    });

    const type = () => document.getElementById('dnsb-type').value;
    document.getElementById('dnsb-add').addEventListener('click', () => PV.run(async () => {
        await PV.apply({action: 'add_dnsb', server: need('dnsb-server'), type: type()});
        document.getElementById('dnsb-server').value = '';
        await loadDnsb();
    }, PV.t('common', 'saved')));
    document.getElementById('dnsb-edit').addEventListener('click', () => PV.run(async () => {
        const old = one(pickedDnsb());
        await PV.apply({action: 'edit_dnsb', orgServer: old.server, orgType: String(old.type),
            newServer: need('dnsb-server'), newType: type()});
        document.getElementById('dnsb-server').value = '';
        await loadDnsb();
    }, PV.t('common', 'saved')));
    document.getElementById('dnsb-delete').addEventListener('click', () => PV.run(async () => {
        const picked = some(pickedDnsb());
        if (!confirm(PV.t('common', 'confirm_delete')))
            return;
        await PV.apply({action: 'del_dnsb', dnsbList: picked.map(e => ({server: e.server, type: String(e.type)}))});
        await loadDnsb();
    }, PV.t('common', 'done')));

    document.getElementById('white-add').addEventListener('click', () => PV.run(async () => {
        await PV.apply({action: 'add_white_list', server: need('white-server')});
        document.getElementById('white-server').value = '';
        await loadWhite();
    }, PV.t('common', 'saved')));
    document.getElementById('white-edit').addEventListener('click', () => PV.run(async () => {
        const old = one(pickedWhite());
        await PV.apply({action: 'edit_white_list', orgServer: old.server, newServer: need('white-server')});
        document.getElementById('white-server').value = '';
        await loadWhite();
    }, PV.t('common', 'saved')));
    document.getElementById('white-delete').addEventListener('click', () => PV.run(async () => {
        const picked = some(pickedWhite());
        if (!confirm(PV.t('common', 'confirm_delete')))
            return;
        await PV.apply({action: 'del_white_list', whiteList: picked.map(e => ({server: e.server}))});
        await loadWhite();
    }, PV.t('common', 'done')));

    await PV.run(async () => {
        await loadSwitches();
        await loadDnsb();
        await loadWhite();
    });
    document.body.classList.add('loaded');
})();
