// Mail domains: list, add, rename, delete.
'use strict';

(async () => {
    if (!await PV.start('domains', {adminOnly: true}))
        return;
    const rows = document.getElementById('domain-rows');
    let selected = () => [];

    async function refresh() {
        const answer = await PV.load('enum_domain');
        selected = PV.checkRows(rows, PV.items(answer, 'domain'), d => [d.domain]);
    }

    function need(input) {
        const value = input.value.trim();
        if (!value)
            throw new PV.RequestError(PV.t('common', 'empty_field'));
        return value;
    }

    document.getElementById('add-domain').addEventListener('click', () => PV.run(async () => {
        const input = document.getElementById('new-domain');
        await PV.apply({action: 'add_domain', domain: need(input)});
        input.value = '';
        await refresh();
    }, PV.t('common', 'saved')));

    document.getElementById('edit-domain-apply').addEventListener('click', () => PV.run(async () => {
        const picked = selected();
        if (picked.length !== 1)
            throw new PV.RequestError(PV.t('common', 'select_one'));
        const input = document.getElementById('edit-domain');
        await PV.apply({action: 'edit_domain', orgDomain: picked[0].domain, newDomain: need(input)});
        input.value = '';
        await refresh();
    }, PV.t('common', 'saved')));

    document.getElementById('delete-domains').addEventListener('click', () => PV.run(async () => {
        const picked = selected();
        if (picked.length === 0)
            throw new PV.RequestError(PV.t('common', 'select_one'));
        if (!confirm(PV.t('common', 'confirm_delete')))
            return;
        await PV.apply({action: 'delete_domain', domainList: picked.map(d => ({domain: d.domain}))});
        await refresh();
    }, PV.t('common', 'done')));

    await PV.run(refresh);
    document.body.classList.add('loaded');
})();
