// Receiving protocols: four switches.
'use strict';

(async () => {
    if (!await PV.start('protocols', {adminOnly: true}))
        return;
    const form = document.getElementById('protocol-form');
    const NAMES = ['pop3', 'pop3s', 'imap', 'imaps'];
    try {
        const answer = await PV.load('load_protocol');
        for (const name of NAMES)
            form[name].checked = answer[name] === true;
    } catch (err) {
        PV.fail(err);
    }
    form.addEventListener('submit', event => {
        event.preventDefault();
        const request = {action: 'save_protocol'};
        for (const name of NAMES)
            request[name] = form[name].checked;
        PV.run(() => PV.apply(request), PV.t('common', 'saved'));
    });
    document.body.classList.add('loaded');
})();
